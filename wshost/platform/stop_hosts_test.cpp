// Which hosts `wshost --stop` takes for its folder's, and what it does with
// them: a program directly in the folder, compared as Windows compares
// paths; a host that ends on WM_CLOSE is stopped, one that ignores it is
// ended once the wait is over, and the process that asks is never touched.
// The hosts are copies of this test program (started with a child's role
// in ZELKAPP_STOP_HOSTS_CHILD) in a folder of their own, so that no host of
// another test, in the build's bin folder, is ever stopped.
#include "wshost/platform/stop_hosts.h"
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/win32_handles.h"
#include "wshost/platform/stop_window.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;

constexpr char child_role_variable[] = "ZELKAPP_STOP_HOSTS_CHILD";

TEST(stop_hosts, a_program_is_of_the_folder_it_lies_in) {
  struct row {
    const char* name;
    const wchar_t* program;
    const wchar_t* folder;
    bool in_folder;
  };
  const row rows[] = {
      {"same folder", L"C:\\Program Files\\zelkapp-wshost\\wshostw.exe",
       L"C:\\Program Files\\zelkapp-wshost", true},
      {"other case", L"c:\\PROGRAM FILES\\Zelkapp-WSHost\\WSHOSTW.EXE",
       L"C:\\Program Files\\zelkapp-wshost", true},
      {"trailing separator", L"C:\\apps\\wshostw.exe", L"C:\\apps\\", true},
      {"a folder below", L"C:\\apps\\old\\wshostw.exe", L"C:\\apps", false},
      {"the folder above", L"C:\\wshostw.exe", L"C:\\apps", false},
      {"a name that starts alike", L"C:\\apps2\\wshostw.exe", L"C:\\apps", false},
      {"another drive", L"D:\\apps\\wshostw.exe", L"C:\\apps", false},
      {"no program", L"", L"C:\\apps", false},
      {"no folder", L"C:\\apps\\wshostw.exe", L"", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(program_in_folder(r.program, r.folder), r.in_folder) << r.name;
  }
}

fs::path this_program() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
  return fs::path(path);
}

// A child's part, run in a copy of this program; skipped in the test run itself.
//   obeys:   a host that ends when its stop window is closed;
//   ignores: a host whose stop window takes WM_CLOSE and does nothing;
//   asks:    runs the stop of its own folder while it has a stop window of
//            its own, and exits with the number of requests that window got.
TEST(stop_hosts_child, role) {
  const char* role = std::getenv(child_role_variable);
  if (role == nullptr) GTEST_SKIP() << "run by stop_hosts.* in a child process";
  const std::string r = role;
  unique_win32_handle closed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> requests{0};
  std::string error;
  const HANDLE event = closed.get();
  std::unique_ptr<stop_window> window = stop_window::open(
      [&requests, event, r] {
        ++requests;
        if (r == "obeys") SetEvent(event);
      },
      error);
  if (!window) std::_Exit(100);
  if (r == "asks") {
    stop_hosts_of_folder(this_program().parent_path(), std::chrono::seconds(1));
    std::_Exit(requests.load());
  }
  // Bounded: a child whose parent failed still ends.
  WaitForSingleObject(event, 60000);
  std::_Exit(0);
}

// Copies of this program in a folder of their own, each started with a role.
class children {
 public:
  children() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int made = 0;
    folder_ = fs::path(temp) / (L"zelkapp-stop-hosts-" + std::to_wstring(GetCurrentProcessId()) +
                                L"-" + std::to_wstring(++made));
    fs::create_directories(folder_);
    // A copy, not a link: Wine names a linked program by the path it was linked from.
    program_ = folder_ / L"wshost_tests.exe";
    fs::copy_file(this_program(), program_, fs::copy_options::overwrite_existing);
  }
  ~children() {
    for (const unique_win32_handle& p : processes_) {
      TerminateProcess(p.get(), 1);
      WaitForSingleObject(p.get(), 5000);
    }
    processes_.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const fs::path& folder() const { return folder_; }

  // Starts one and, unless told not to, waits (at most 30 s) until its stop
  // window exists; its process id, 0 when it did not start.
  DWORD start(const char* role, bool wait_for_window = true) {
    SetEnvironmentVariableA(child_role_variable, role);
    std::wstring command = L"\"" + program_.wstring() + L"\" --gtest_filter=stop_hosts_child.role";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const BOOL made = CreateProcessW(program_.c_str(), &command[0], nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableA(child_role_variable, nullptr);
    if (!made) return 0;
    CloseHandle(info.hThread);
    processes_.emplace_back(info.hProcess);
    if (!wait_for_window) return info.dwProcessId;
    for (int i = 0; i < 300 && !has_stop_window(info.dwProcessId); ++i) Sleep(100);
    return has_stop_window(info.dwProcessId) ? info.dwProcessId : 0;
  }
  HANDLE process(std::size_t i) const { return processes_[i].get(); }

 private:
  static bool has_stop_window(DWORD process_id) {
    HWND after = nullptr;
    while ((after = FindWindowExW(nullptr, after, stop_window_class, nullptr)) != nullptr) {
      DWORD owner = 0;
      GetWindowThreadProcessId(after, &owner);
      if (owner == process_id) return true;
    }
    return false;
  }

  fs::path folder_;
  fs::path program_;
  std::vector<unique_win32_handle> processes_;
};

std::string image(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, &path[0], &size)) return "none";
  path.resize(size);
  return fs::path(path).u8string();
}

const host_stop* stop_of(const std::vector<host_stop>& stops, DWORD process_id) {
  const auto s = std::find_if(stops.begin(), stops.end(), [process_id](const host_stop& h) {
    return h.process_id == process_id;
  });
  return s == stops.end() ? nullptr : &*s;
}

TEST(stop_hosts, stops_a_host_that_obeys_and_ends_one_that_does_not) {
  children hosts;
  const DWORD obeys = hosts.start("obeys");
  const DWORD ignores = hosts.start("ignores");
  ASSERT_NE(obeys, 0u);
  ASSERT_NE(ignores, 0u);

  const std::vector<host_stop> stops =
      stop_hosts_of_folder(hosts.folder(), std::chrono::milliseconds(1500));
  ASSERT_EQ(stops.size(), 2u) << "in " << hosts.folder() << ": " << image(hosts.process(0));
  const host_stop* stopped = stop_of(stops, obeys);
  const host_stop* ended = stop_of(stops, ignores);
  ASSERT_TRUE(stopped && ended);
  EXPECT_EQ(stopped->result, host_stop::outcome::stopped);
  EXPECT_EQ(ended->result, host_stop::outcome::ended) << ended->reason;
  EXPECT_TRUE(program_in_folder(stopped->program, hosts.folder())) << stopped->program;
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(hosts.process(0), &code));
  EXPECT_EQ(code, 0u);  // it ended by itself
  EXPECT_EQ(WaitForSingleObject(hosts.process(1), 0), WAIT_OBJECT_0);
}

TEST(stop_hosts, the_asking_process_is_never_stopped) {
  children hosts;
  ASSERT_NE(hosts.start("asks", false), 0u);
  ASSERT_EQ(WaitForSingleObject(hosts.process(0), 30000), WAIT_OBJECT_0);
  DWORD requests = 99;
  ASSERT_TRUE(GetExitCodeProcess(hosts.process(0), &requests));
  EXPECT_EQ(requests, 0u);
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
