// How the window-less host is asked to stop: a hidden top-level window of the
// class stop_window_class, on a thread of its own with its message loop.
// Every WM_CLOSE it receives calls on_close, as every Ctrl+C does for the
// console host: the installer and the uninstaller find the window, send it
// WM_CLOSE and wait for the process to end, so that the host closes its
// connections and every on_close runs before its files are replaced. The
// window is never shown. Windows only. Owner: the host's main thread; the
// window's thread calls on_close, which must be safe to call from any thread,
// and never after the destructor has returned.
#ifndef ZELKAPP_WSHOST_PLATFORM_STOP_WINDOW_H_
#define ZELKAPP_WSHOST_PLATFORM_STOP_WINDOW_H_

#include <functional>
#include <memory>
#include <string>

namespace zelkapp {
namespace wshost {

// The installer looks for windows of this class (installer/wshost.nsi).
inline constexpr wchar_t stop_window_class[] = L"zelkapp.wshost.stop";

class stop_window {
 public:
  // Null with a reason when the window cannot be made.
  static std::unique_ptr<stop_window> open(std::function<void()> on_close, std::string& error);
  // Destroys the window and ends its thread.
  ~stop_window();
  stop_window(const stop_window&) = delete;
  stop_window& operator=(const stop_window&) = delete;

 private:
  stop_window() = default;
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_PLATFORM_STOP_WINDOW_H_
