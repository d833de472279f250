// The request log as the program sets it up: the module's writes to standard
// output reach the file the settings name, its folder made when missing, a
// file that cannot be had stops the start with its reason, and the default
// folder follows the platform's convention with the temp folder to fall back
// on; the window-less host's own log file goes beside the request log, else to
// the default folder saying why, else only the last resorts hear of it. Checks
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
  const fs::path file = folder.path / "zelkapp-wshost" / "requests-8780.log";
  EXPECT_EQ(output->description(),
            file.u8string() + " (up to 4096 bytes, then requests-8780.log.1)");
  EXPECT_EQ(without_times(read_file(file)), std::string("early") + runtime_line_end);
  EXPECT_FALSE(fs::exists(folder.path / "zelkapp-wshost" / "requests.log"));
}

// A request log whose folder is missing (deleted since the settings named it)
// gets its folder made; one that cannot be had stops the start with its reason.
// Paths are relative to a temp folder holding "a_file", a file, and "a_folder".
struct request_log_case {
  const char* name;
  const char* request_log;
  const char* error;  // empty: the file is opened
};

class request_log_file : public ::testing::TestWithParam<request_log_case> {};

TEST_P(request_log_file, gets_its_folder_made_or_stops_the_start_saying_why) {
  const request_log_case& c = GetParam();
  temp_folder folder;
  std::ofstream(folder.path / "a_file") << "x";
  fs::create_directories(folder.path / "a_folder");
  host_settings settings;
  settings.request_log = (folder.path / c.request_log).u8string();
  std::string error;
  std::unique_ptr<request_log_output> output = request_log_output::start(settings, error);
  if (*c.error != 0) {
    EXPECT_FALSE(output);
    EXPECT_THAT(error, ::testing::StartsWith(std::string("no request log: ") + c.error));
    EXPECT_THAT(error, ::testing::HasSubstr("a_f"));
    return;
  }
  ASSERT_TRUE(output) << error;
  std::printf("into the made folder\n");
  std::fflush(stdout);
  output->stop();
  EXPECT_EQ(without_times(read_file(folder.path / c.request_log)),
            std::string("into the made folder") + runtime_line_end);
}

INSTANTIATE_TEST_SUITE_P(
    request_log_output, request_log_file,
    ::testing::Values(
        request_log_case{"in_a_folder_there", "a_folder/requests.log", ""},
        request_log_case{"in_a_missing_folder", "missing/requests.log", ""},
        request_log_case{"two_folders_deep_missing", "missing/deeper/requests.log", ""},
        request_log_case{"folder_that_is_a_file", "a_file/requests.log", "cannot make"},
        request_log_case{"file_that_is_a_folder", "a_folder", "cannot open"}),
    testing::case_name<request_log_case>);

TEST(request_log_output, the_default_folder_is_the_users_then_the_temp_folder) {
  temp_folder folder;
  std::vector<fs::path> folders;
  {
    user_folder_as user(folder.path);
    folders = default_log_folders();
  }
  ASSERT_GE(folders.size(), 2u);
  // One name for the folder, the installer's.
  EXPECT_EQ(folders.front(), folder.path / "zelkapp-wshost");
  EXPECT_EQ(folders.back(), fs::temp_directory_path() / "zelkapp-wshost");
}

// Where the window-less host's own log goes, by the request log setting, and
// who hears why when it can go nowhere. Paths are relative to a temp folder
// that holds "logs", a folder, and "a_file", a file; the default folders are
// "user" and then "temp" in it, or a_file/user and a_file/temp, which cannot
// be made, where a row says so. "-" and "" stand for themselves.
struct host_log_case {
  const char* name;
  const char* request_log;
  bool default_folders_usable;
  const char* expected;  // empty: no file can be opened
  const char* trouble;  // the log's first line (or the last resorts' words) begins so; may be empty
};

class host_log_file : public ::testing::TestWithParam<host_log_case> {};

TEST_P(host_log_file, goes_beside_the_request_log_or_falls_back_saying_why) {
  const host_log_case& c = GetParam();
  temp_folder folder;
  fs::create_directories(folder.path / "logs");
  std::ofstream(folder.path / "a_file") << "x";
  // A file of the log's name that cannot be written: a folder in its place.
  fs::create_directories(folder.path / "unwritable" / "wshost.log");
  host_settings settings;
  const std::string setting = c.request_log;
  settings.request_log =
      setting.empty() || setting == "-" ? setting : (folder.path / setting).u8string();
  const fs::path defaults = c.default_folders_usable ? folder.path : folder.path / "a_file";
  host_log_places places;
  places.default_folders = {defaults / "user", defaults / "temp"};
  std::vector<std::string> event_log, debugger;
  places.last_resorts = {[&](const std::string& line) { event_log.push_back(line); },
                         [&](const std::string& line) { debugger.push_back(line); }};

  const bool logging = log_to_host_log_file(settings, places, "cannot start: untold reason");
  if (*c.expected == 0) {
    ASSERT_FALSE(logging);
    const std::string tag = host_log_tag();
    ASSERT_EQ(event_log.size(), 2u);
    EXPECT_THAT(event_log[0],
                ::testing::StartsWith(tag + "cannot start: no host log: " + c.trouble));
    // Every place tried is named.
    for (const char* place : {"user", "temp"})
      EXPECT_THAT(event_log[0], ::testing::HasSubstr((fs::path("a_file") / place).u8string()));
    EXPECT_EQ(event_log[1], tag + "cannot start: untold reason");
    EXPECT_EQ(debugger, event_log);
    return;
  }
  ASSERT_TRUE(logging);
  log_line(std::string("row ") + c.name);
  log_to(nullptr);
  EXPECT_TRUE(event_log.empty());
  EXPECT_TRUE(debugger.empty());
  std::vector<std::string> lines;
  {
    std::istringstream text(read_file(folder.path / c.expected));
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  ASSERT_EQ(lines.size(), *c.trouble == 0 ? 1u : 2u) << read_file(folder.path / c.expected);
  EXPECT_THAT(lines.back(), ::testing::EndsWith(host_log_tag() + "row " + c.name));
  if (*c.trouble != 0) {
    EXPECT_THAT(lines[0], ::testing::HasSubstr(host_log_tag() + "host log: " + c.trouble));
    // The path as the host joins it, with this system's separators.
    const fs::path taken = (folder.path / c.expected).make_preferred();
    EXPECT_THAT(lines[0], ::testing::EndsWith("; it is written to " + taken.u8string()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    request_log_output, host_log_file,
    ::testing::Values(
        host_log_case{"beside_the_file", "logs/requests.log", true, "logs/wshost.log", ""},
        host_log_case{"beside_it_in_a_folder_made", "absent/deeper/requests.log", true,
                      "absent/deeper/wshost.log", ""},
        host_log_case{"default_request_log", "", true, "user/wshost.log", ""},
        host_log_case{"request_log_on_standard_output", "-", true, "user/wshost.log", ""},
        host_log_case{"folder_that_cannot_be_made", "a_file/requests.log", true, "user/wshost.log",
                      "cannot make "},
        host_log_case{"file_it_may_not_write", "unwritable/requests.log", true, "user/wshost.log",
                      "cannot open "},
        host_log_case{"nowhere_but_the_last_resorts", "a_file/requests.log", false, "",
                      "cannot make "},
        host_log_case{"default_request_log_and_nowhere", "", false, "", "cannot make "}),
    testing::case_name<host_log_case>);

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
