// The window-less host (wshostw, only in the Windows build), which has no
// standard error and writes its log to wshost.log beside the request log: a
// log folder deleted since the settings named it (a user clearing the user's
// folder) is made again, so the host started at log-on answers and keeps its
// log where the deployer looks, each line naming its process.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"

namespace zelkapp {
namespace e2e {
namespace {

namespace fs = std::filesystem;

// WSHOSTW_EXE, set by the Windows build's test; empty natively.
std::string windowless_program() {
  const char* program = std::getenv("WSHOSTW_EXE");
  return program != nullptr ? program : "";
}

// A folder of its own, removed at the end, with nothing made in it yet.
struct scratch {
  fs::path path = fs::temp_directory_path() /
                  ("wshost_e2e_windowless_" + std::to_string(std::random_device{}()));
  ~scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(windowless_host, makes_a_missing_log_folder_answers_health_and_logs_there) {
  const std::string program = windowless_program();
  if (program.empty()) GTEST_SKIP() << "only the Windows build has the window-less host";
  const scratch folder;
  const fs::path logs = folder.path / "deleted" / "zelkapp-wshost";
  ASSERT_FALSE(fs::exists(logs));
  host_options options;
  options.program = program;
  options.own_log = logs / "wshost.log";
  host_process host({"--request-log", (logs / "requests.log").string()}, options);

  unsigned status = 0;
  Json::Value health;
  net::io_context ioc;
  run(ioc, [&]() -> net::awaitable<void> {
    const http_response answer = co_await http_request(host.port(), http::verb::get, "/health");
    status = answer.result_int();
    health = parse_json(answer.body());
  }());
  // The host is ended at the end of the test: no Ctrl+C reaches a program without a console.
  const std::string log = host.log();

  EXPECT_EQ(status, 200u) << log;
  EXPECT_TRUE(health["module_loaded"].asBool()) << health;
  EXPECT_TRUE(fs::is_regular_file(logs / "requests.log"));
  // Its log is in the folder made, where the settings put the request log, and says so.
  EXPECT_NE(host.log_line_of("request log: ").find("requests.log"), std::string::npos) << log;
  EXPECT_TRUE(has_host_log_line(log, "listening on http://127.0.0.1:")) << log;
  EXPECT_FALSE(has_host_log_line(log, "host log: ")) << "the first choice was taken\n" << log;
  // Every line names the process, the same one.
  static const std::regex line(".* wshost\\[([0-9]+)\\]: .*\r?");
  std::set<std::string> processes;
  std::istringstream lines(log);
  int count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    processes.insert(m[1]);
  }
  EXPECT_GT(count, 3) << log;
  EXPECT_EQ(processes.size(), 1u) << log;
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
