// Keeps the desktop of a Wine prefix open while the Windows tests run in it.
// Under Wine the first program that needs the desktop (a COM apartment is
// enough) starts its owner, explorer.exe /desktop, which keeps that program's
// standard error (the handle and Unix descriptor 2) until one second after the
// last program has left the desktop. Started by a test program, explorer so
// holds the test's output pipe: ctest waits for it until every other test of
// the run has left the desktop, and a test that reads a child program's output
// to its end waits for ever once that child is the one that started explorer.
// Started by this program, with no standard handles and descriptor 2 taken
// away by its caller, explorer holds nothing of a test, and the window of the
// keeper process keeps the desktop open until "stop".
//   wine_desktop start   starts the keeper unless one runs; returns once the
//                        desktop is open (run it with descriptor 2 on /dev/null:
//                        Wine hands descriptor 2 on to every process it starts)
//   wine_desktop stop    ends the keeper and waits until it has ended
// The keeper's own mode is "hold". Names are those of the prefix's Wine
// server: one keeper per prefix. Single-threaded, no lock.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/win32_handles.h"

namespace {

using zelkapp::unique_win32_handle;

// Held by the keeper while it lives: "stop" waits for it.
const wchar_t* const alive_name = L"zelkapp_wine_desktop_alive";
// Set by "hold" once the desktop is open, by "stop" to end the keeper.
const wchar_t* const ready_name = L"zelkapp_wine_desktop_ready";
const wchar_t* const stop_name = L"zelkapp_wine_desktop_stop";
// Explorer gets 10 s to open the desktop; the rest is the server's.
const DWORD start_limit_ms = 60000;
const DWORD stop_limit_ms = 30000;

int fail(const char* what) {
  std::printf("wine_desktop: %s (error %lu)\n", what, GetLastError());
  std::fflush(stdout);
  return 1;
}

bool keeper_alive() {
  return unique_win32_handle(OpenMutexW(SYNCHRONIZE, FALSE, alive_name)).get() != nullptr;
}

int start() {
  if (keeper_alive()) return 0;
  unique_win32_handle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name));
  if (!ready) return fail("cannot make the ready event");
  ResetEvent(ready.get());
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return fail("cannot find this program");
  std::wstring command = L"\"" + std::wstring(self) + L"\" hold";
  // No standard handles and nothing inherited: the keeper, and explorer
  // after it, must hold no handle of the caller's output.
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &si, &pi)) {
    return fail("cannot start the keeper");
  }
  unique_win32_handle process(pi.hProcess);
  unique_win32_handle thread(pi.hThread);
  const HANDLE waits[] = {ready.get(), process.get()};
  switch (WaitForMultipleObjects(2, waits, FALSE, start_limit_ms)) {
    case WAIT_OBJECT_0:
      return 0;
    case WAIT_OBJECT_0 + 1:
      // A keeper that lost the race to another one ends once that one is ready.
      if (WaitForSingleObject(ready.get(), 0) == WAIT_OBJECT_0) return 0;
      return fail("the keeper ended before the desktop was open");
    default:
      TerminateProcess(process.get(), 1);
      return fail("the desktop did not open within 60 s");
  }
}

LRESULT CALLBACK keeper_window(HWND window, UINT message, WPARAM w, LPARAM l) {
  // A close request from anyone but "stop" leaves the desktop open.
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(window, message, w, l);
}

int hold() {
  unique_win32_handle alive(CreateMutexW(nullptr, TRUE, alive_name));
  const bool first = GetLastError() != ERROR_ALREADY_EXISTS;
  unique_win32_handle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name));
  unique_win32_handle stop(CreateEventW(nullptr, TRUE, FALSE, stop_name));
  if (!alive || !ready || !stop) return fail("cannot make the keeper's mutex and events");
  if (!first) {
    // Another start won the race: its keeper opens the desktop.
    WaitForSingleObject(ready.get(), start_limit_ms);
    return 0;
  }
  ResetEvent(stop.get());

  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = keeper_window;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"zelkapp_wine_desktop";
  if (!RegisterClassW(&window_class)) return fail("cannot register the window class");
  // A hidden top-level window: its thread is one of the desktop's users for
  // as long as it lives, which is what keeps the desktop open.
  const HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1,
                                      nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr || GetDesktopWindow() == nullptr) return fail("the desktop did not open");
  SetEvent(ready.get());

  const HANDLE stop_handle = stop.get();
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjects(1, &stop_handle, FALSE, INFINITE, QS_ALLINPUT);
    if (woken != WAIT_OBJECT_0 + 1) break;  // stop, or a failed wait
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  DestroyWindow(window);
  ReleaseMutex(alive.get());
  return 0;
}

int stop() {
  unique_win32_handle alive(OpenMutexW(SYNCHRONIZE, FALSE, alive_name));
  if (!alive) return 0;
  unique_win32_handle stop_event(OpenEventW(EVENT_MODIFY_STATE, FALSE, stop_name));
  if (!stop_event || !SetEvent(stop_event.get())) return fail("cannot signal the keeper");
  switch (WaitForSingleObject(alive.get(), stop_limit_ms)) {
    case WAIT_OBJECT_0:
      ReleaseMutex(alive.get());
      return 0;
    case WAIT_ABANDONED:
      return 0;
    default:
      return fail("the keeper did not end within 30 s");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc == 2 ? argv[1] : "";
  if (std::strcmp(mode, "start") == 0) return start();
  if (std::strcmp(mode, "hold") == 0) return hold();
  if (std::strcmp(mode, "stop") == 0) return stop();
  std::printf("usage: wine_desktop start|stop\n");
  return 2;
}
