// Which hosts `wshost --stop` takes for its folder's: a program directly in
// the folder, compared as Windows compares paths, and never the process
// that asks, whose own stop window (a test's here) must not be closed.
#include "wshost/platform/stop_hosts.h"
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "wshost/platform/stop_window.h"

namespace zelkapp {
namespace wshost {
namespace {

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

TEST(stop_hosts, the_asking_process_is_never_stopped) {
  std::atomic<int> requests{0};
  std::string error;
  const std::unique_ptr<stop_window> own = stop_window::open([&requests] { ++requests; }, error);
  ASSERT_TRUE(own) << error;
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();

  const std::vector<host_stop> stops = stop_hosts_of_folder(folder, std::chrono::seconds(1));
  EXPECT_EQ(requests.load(), 0);
  for (const host_stop& s : stops) EXPECT_NE(s.process_id, GetCurrentProcessId());
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
