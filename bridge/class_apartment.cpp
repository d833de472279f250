#include "bridge/class_apartment.h"

#include <objbase.h>

namespace zelkapp {
namespace {

// A thread message, not a window's: COM's own windows on the thread never see
// it.
const UINT task_message = WM_APP + 1;

struct posted_task {
  const std::function<void()>* task;
  HANDLE done;  // set once the task has run
};

}  // namespace

class_apartment::class_apartment() {
  const unique_win32_handle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ready) return;
  DWORD id = 0;
  thread_.reset(CreateThread(nullptr, 0, loop, ready.get(), 0, &id));
  if (!thread_) return;
  // The thread's queue exists once ready is set; a task posted before would
  // be lost.
  const HANDLE waits[2] = {ready.get(), thread_.get()};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) thread_id_ = id;
}

class_apartment::~class_apartment() {
  if (!thread_) return;
  if (thread_id_ != 0 && PostThreadMessageW(thread_id_, WM_QUIT, 0, 0)) {
    WaitForSingleObject(thread_.get(), INFINITE);
  }
}

bool class_apartment::run(const std::function<void()>& task) {
  if (!started()) return false;
  const unique_win32_handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return false;
  posted_task posted{&task, done.get()};
  if (!PostThreadMessageW(thread_id_, task_message, 0, reinterpret_cast<LPARAM>(&posted))) {
    return false;
  }
  HANDLE handle = done.get();
  DWORD index = 0;
  // Pumps the caller's own apartment if it has one; fails on a thread
  // without COM, which then just waits.
  if (FAILED(CoWaitForMultipleHandles(0, INFINITE, 1, &handle, &index))) {
    WaitForSingleObject(handle, INFINITE);
  }
  return true;
}

DWORD WINAPI class_apartment::loop(void* ready_event) {
  // The thread's own single-threaded apartment, never shared with a class
  // that the host or another component made.
  const HRESULT joined = CoInitialize(nullptr);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
  SetEvent(static_cast<HANDLE>(ready_event));
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == task_message) {
      const auto* posted = reinterpret_cast<const posted_task*>(msg.lParam);
      (*posted->task)();
      SetEvent(posted->done);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (SUCCEEDED(joined)) CoUninitialize();
  return 0;
}

}  // namespace zelkapp
