// Job: how the window-less host is asked to stop: a hidden window that takes WM_CLOSE. Windows
// only.
// Owner: the host's main thread.
// Threads: the window's own, with its message loop, which calls on_close.
#ifndef ZELKAPP_WSHOST_PLATFORM_STOP_WINDOW_H_
#define ZELKAPP_WSHOST_PLATFORM_STOP_WINDOW_H_

#include <functional>
#include <memory>
#include <string>

namespace zelkapp {
namespace wshost {

// The installer looks for windows of this class (installer/wshost.nsi).
inline constexpr wchar_t stop_window_class[] = L"zelkapp.wshost.stop";

// A hidden top-level window of the class stop_window_class, never shown.
// Every WM_CLOSE it receives calls on_close, as every Ctrl+C does for the
// console host: the installer and the uninstaller find the window, send it
// WM_CLOSE and wait for the process to end, so that the host closes its
// connections and every on_close runs before its files are replaced.
// on_close must be safe to call from any thread; it is never called after
// the destructor has returned.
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
