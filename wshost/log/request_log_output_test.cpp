// The request log as the program sets it up: the module's writes to standard
// output reach the file the settings name, a file that cannot be opened stops
// the start with its reason, and the default folder follows the platform's
// convention with the temp folder to fall back on; the window-less host's own
// log file goes beside the request log and takes the host's log lines. Checks
// run after stop(), as gtest itself writes to stdout.
#include "wshost/log/request_log_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "common/testing/case_name.h"
#include "wshost/log/host_log.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const char* const runtime_line_end = "\r\n";
#else
const char* const runtime_line_end = "\n";
#endif

struct temp_folder {
  fs::path path =
      fs::temp_directory_path() / ("wshost_request_log_" + std::to_string(std::random_device{}()));
  temp_folder() { fs::create_directories(path); }
  ~temp_folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

#ifdef _WIN32
const char* const user_folder_variable = "LOCALAPPDATA";
#else
const char* const user_folder_variable = "XDG_STATE_HOME";
#endif

// Points the user's folder at another one for as long as it lives.
struct user_folder_as {
  std::string saved;
  explicit user_folder_as(const fs::path& folder) {
    const char* before = std::getenv(user_folder_variable);
    saved = before != nullptr ? before : "";
    set_environment(user_folder_variable, folder.u8string());
  }
  ~user_folder_as() { set_environment(user_folder_variable, saved); }
};

// The lines of a request log file without the time each begins with; a line
// without one is kept whole, and so fails the comparison.
std::string without_times(const std::string& text) {
  static const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )");
  std::string result;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    result += std::regex_replace(line, time, "", std::regex_constants::format_first_only) + "\n";
  return result;
}

TEST(request_log_output, sends_standard_output_to_the_file) {
  temp_folder folder;
  host_settings settings;
  settings.request_log = (folder.path / "requests.log").u8string();
  settings.request_log_size = 4096;
  std::string error;
  std::unique_ptr<request_log_output> output = request_log_output::start(settings, error);
  ASSERT_TRUE(output) << error;
  for (int i = 0; i < 600; ++i) {
    std::printf("request %d\n", i);
    std::fflush(stdout);
  }
  output->stop();
  const std::string newest_as_read = read_file(folder.path / "requests.log");
  const std::string newest = without_times(newest_as_read);
  const std::string older = without_times(read_file(folder.path / "requests.log.1"));
  EXPECT_EQ(output->description(),
            (folder.path / "requests.log").u8string() + " (up to 4096 bytes, then requests.log.1)");
  EXPECT_EQ(output->dropped(), 0u);
  EXPECT_LE(newest_as_read.size(), 4096u);
  EXPECT_LE(older.size(), 4096u);
  EXPECT_FALSE(fs::exists(folder.path / "requests.log.2"));
  const std::string last = std::string("request 599") + runtime_line_end;
  ASSERT_GE(newest.size(), last.size());
  EXPECT_EQ(newest.substr(newest.size() - last.size()), last);
  // Both files together hold the newest lines without a gap.
  const std::string both = older + newest;
  const std::string first_kept = both.substr(0, both.find(runtime_line_end));
  const int from = std::stoi(first_kept.substr(8));
  std::string expected;
  for (int i = from; i < 600; ++i) expected += "request " + std::to_string(i) + runtime_line_end;
  EXPECT_EQ(both, expected);
}

TEST(request_log_output, the_default_file_carries_the_port_it_is_opened_with) {
  temp_folder folder;
  user_folder_as user(folder.path);
  host_settings settings;
  settings.request_log_size = 4096;
  std::string error;
  std::unique_ptr<request_log_output> output = request_log_output::start(settings, error);
  ASSERT_TRUE(output) << error;
  // Written before the host listens, the line waits for the file.
  std::printf("early\n");
  std::fflush(stdout);
  const bool opened = output->listening_on(8780, error);
  output->stop();
  ASSERT_TRUE(opened) << error;
  const fs::path file = folder.path / "wshost" / "requests-8780.log";
  EXPECT_EQ(output->description(),
            file.u8string() + " (up to 4096 bytes, then requests-8780.log.1)");
  EXPECT_EQ(without_times(read_file(file)), std::string("early") + runtime_line_end);
  EXPECT_FALSE(fs::exists(folder.path / "wshost" / "requests.log"));
}

TEST(request_log_output, refuses_a_file_it_cannot_open) {
  temp_folder folder;
  host_settings settings;
  settings.request_log = (folder.path / "absent" / "requests.log").u8string();
  std::string error;
  EXPECT_FALSE(request_log_output::start(settings, error));
  EXPECT_NE(error.find("no request log: cannot open"), std::string::npos) << error;
  EXPECT_NE(error.find("requests.log"), std::string::npos) << error;
}

TEST(request_log_output, the_default_folder_is_the_users_then_the_temp_folder) {
  temp_folder folder;
  std::vector<fs::path> folders;
  {
    user_folder_as user(folder.path);
    folders = default_request_log_folders();
  }
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders.front(), folder.path / "wshost");
  EXPECT_EQ(folders.back(), fs::temp_directory_path() / "wshost");
}

// Where the window-less host's own log goes, by the request log setting:
// request_log and expected are relative to a temp folder that is also the
// user's folder; "-" and "" stand for themselves.
struct host_log_case {
  const char* name;
  const char* request_log;
  const char* expected;  // empty: no file can be opened
};

class host_log_file : public ::testing::TestWithParam<host_log_case> {};

TEST_P(host_log_file, goes_beside_the_request_log_and_takes_the_lines) {
  const host_log_case& c = GetParam();
  temp_folder folder;
  fs::create_directories(folder.path / "logs");
  user_folder_as user(folder.path);
  host_settings settings;
  const std::string setting = c.request_log;
  settings.request_log =
      setting.empty() || setting == "-" ? setting : (folder.path / setting).u8string();
  std::string error;
  std::unique_ptr<rotating_file> file = open_host_log_file(settings, error);
  if (*c.expected == 0) {
    EXPECT_FALSE(file);
    EXPECT_THAT(error, ::testing::HasSubstr("no host log: cannot open"));
    EXPECT_THAT(error, ::testing::HasSubstr("wshost.log"));
    return;
  }
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->path(), folder.path / c.expected);
  log_to(std::move(file));
  log_line(std::string("row ") + c.name);
  log_to(nullptr);
  const std::string text = read_file(folder.path / c.expected);
  EXPECT_THAT(text, ::testing::EndsWith(std::string(" wshost: row ") + c.name + runtime_line_end));
}

INSTANTIATE_TEST_SUITE_P(
    request_log_output, host_log_file,
    ::testing::Values(host_log_case{"beside_the_file", "logs/requests.log", "logs/wshost.log"},
                      host_log_case{"default_request_log", "", "wshost/wshost.log"},
                      host_log_case{"request_log_on_standard_output", "-", "wshost/wshost.log"},
                      host_log_case{"folder_missing", "absent/requests.log", ""}),
    testing::case_name<host_log_case>);

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
