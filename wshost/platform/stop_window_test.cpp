// The window-less host's stop window as the installer meets it: a hidden
// window of the known class, owned by this process, that turns every
// WM_CLOSE into a call and stays until it is destroyed; the installer finds
// none of this process's once it is gone.
#include "wshost/platform/stop_window.h"
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

namespace zelkapp {
namespace wshost {
namespace {

// This process's window of the stop class, as the installer looks for it
// among every process's; null when there is none.
HWND own_stop_window() {
  HWND after = nullptr;
  while ((after = FindWindowExW(nullptr, after, stop_window_class, nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(after, &process);
    if (process == GetCurrentProcessId()) return after;
  }
  return nullptr;
}

TEST(stop_window, every_close_is_a_request_until_it_is_destroyed) {
  std::atomic<int> requests{0};
  std::string error;
  std::unique_ptr<stop_window> window = stop_window::open([&requests] { ++requests; }, error);
  ASSERT_TRUE(window) << error;
  const HWND found = own_stop_window();
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(IsWindowVisible(found));
  // SendMessage returns once the window's thread has handled it.
  SendMessageW(found, WM_CLOSE, 0, 0);
  EXPECT_EQ(requests.load(), 1);
  EXPECT_TRUE(IsWindow(found));
  SendMessageW(found, WM_CLOSE, 0, 0);
  EXPECT_EQ(requests.load(), 2);
  window.reset();
  EXPECT_EQ(own_stop_window(), nullptr);
  EXPECT_EQ(requests.load(), 2);
}

TEST(stop_window, a_second_window_in_one_process_is_made_too) {
  std::string error;
  std::unique_ptr<stop_window> first = stop_window::open([] {}, error);
  ASSERT_TRUE(first) << error;
  first.reset();
  std::unique_ptr<stop_window> second = stop_window::open([] {}, error);
  ASSERT_TRUE(second) << error;
  EXPECT_NE(own_stop_window(), nullptr);
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
