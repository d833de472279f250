#include <windows.h>

#include <future>
#include <thread>
#include <utility>

#include "wshost/platform/stop_window.h"

namespace zelkapp {
namespace wshost {

struct stop_window::state {
  std::function<void()> on_close;
  std::thread thread;
  DWORD thread_id = 0;
};

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (message == WM_CLOSE) {
    // The window stays until the host ends: whoever sent WM_CLOSE waits for
    // the process, and a second one takes the stop a step further.
    const auto* on_close =
        reinterpret_cast<const std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (on_close != nullptr) (*on_close)();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// The class once per process; a second window (a test's) finds it there.
bool register_class() {
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = window_procedure;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = stop_window_class;
  return RegisterClassExW(&c) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// What the window's thread reports once the window exists or cannot be made.
struct made_result {
  DWORD error = 0;  // 0: made
  DWORD thread_id = 0;
};

// Makes the window on the calling thread and serves it until WM_QUIT.
void serve(std::function<void()>* on_close, std::promise<made_result>& made) {
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's message queue
  if (!register_class()) {
    made.set_value({GetLastError(), 0});
    return;
  }
  const HWND window = CreateWindowExW(0, stop_window_class, L"wshost", WS_OVERLAPPED, 0, 0, 0, 0,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), on_close);
  if (window == nullptr) {
    made.set_value({GetLastError(), 0});
    return;
  }
  made.set_value({0, GetCurrentThreadId()});
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(window);
}

}  // namespace

std::unique_ptr<stop_window> stop_window::open(std::function<void()> on_close, std::string& error) {
  std::unique_ptr<stop_window> w(new stop_window);
  w->state_ = std::make_unique<state>();
  w->state_->on_close = std::move(on_close);
  std::promise<made_result> made;
  std::future<made_result> result = made.get_future();
  std::function<void()>* call = &w->state_->on_close;
  w->state_->thread = std::thread([call, &made] { serve(call, made); });
  const made_result r = result.get();
  if (r.error != 0) {
    w->state_->thread.join();
    error =
        "cannot make the window that takes stop requests (error " + std::to_string(r.error) + ")";
    return nullptr;
  }
  w->state_->thread_id = r.thread_id;
  return w;
}

stop_window::~stop_window() {
  if (!state_ || !state_->thread.joinable()) return;
  PostThreadMessageW(state_->thread_id, WM_QUIT, 0, 0);
  state_->thread.join();
}

}  // namespace wshost
}  // namespace zelkapp
