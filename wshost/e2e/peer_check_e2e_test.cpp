// Who is connecting, seen from outside. With peer-check = same-user a native client (this test
// program) is refused for /health, a file and a WebSocket alike: its connection is closed without
// an answer and the host log says why, once per connection or counted. Under Wine a Windows
// program of the host's prefix (peer_client, WSHOST_PEER_CLIENT) is served, as the connections
// table names its process, whose user and session are the host's. With off the native client
// is served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"
#include "wshost/e2e/hosted.h"
#include "wshost/e2e/raw_client.h"

namespace zelkapp {
namespace e2e {
namespace {

const std::string refusal = "refused a connection (peer-check same-user): ";

// Runs the Windows client under the host's launcher to its end (60 s at most); its exit status
// (-1 when it had to be killed) and what it printed.
int run_peer_client(const std::vector<std::string>& args, std::string& output) {
  const fs::path out =
      fs::temp_directory_path() / ("wshost_e2e_peer_client_" + std::to_string(getpid()) + ".out");
  std::vector<std::string> argv;
  const char* launcher = std::getenv("WSHOST_LAUNCHER");
  if (launcher != nullptr && *launcher != '\0') argv.push_back(launcher);
  argv.push_back(std::getenv("WSHOST_PEER_CLIENT"));
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(c_argv[0], c_argv.data());
    _exit(127);
  }
  close(fd);
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    int s = 0;
    if (waitpid(pid, &s, WNOHANG) == pid) {
      status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &s, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(out, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  output = text.str();
  std::error_code ec;
  fs::remove(out, ec);
  return status;
}

class peer_check_same_user : public hosted {
 protected:
  static void SetUpTestSuite() { start({"--peer-check", "same-user"}); }
};

TEST_F(peer_check_same_user, closes_a_native_clients_connections_unanswered) {
  int refused = 0;
  auto task = [&]() -> awaitable<void> {
    for (const char* target : {"/health", "/index.html"}) {
      try {
        const http_response r = co_await http_request(port(), http::verb::get, target);
        ADD_FAILURE() << target << " was answered " << r.result_int();
      } catch (const boost::system::system_error&) {
        ++refused;  // the connection ended without an answer
      }
    }
    raw_client ws(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await ws.connect(port()));
    EXPECT_FALSE(co_await ws.write(upgrade_request(port(), own_origin(port()))));
    const unsigned status = co_await ws.read_handshake();
    EXPECT_EQ(status, 0u) << "the WebSocket's handshake was answered";
    if (status == 0) ++refused;
  };
  run_test(task());
  EXPECT_EQ(refused, 3);
  // Three refusals for the same reason: one line at once, the others counted.
  ASSERT_TRUE(host_->wait_for_log(refusal, 1, 10s)) << host_->log();
  EXPECT_EQ(host_->count_in_log("opened #"), 0) << host_->log();
#ifdef __linux__
  const char* native_reason =
      std::getenv("WSHOST_PEER_CLIENT") != nullptr
          ? "the system names no process for its end (process 0)"
          : "its owner cannot be found: this build cannot tell who owns a connection";
  // Written once; the next two, within the repeated log's 5 s, are only counted.
  EXPECT_EQ(host_->count_log_lines(refusal + native_reason), 1) << host_->log();
#endif
}

TEST_F(peer_check_same_user, serves_a_windows_program_of_the_hosts_prefix) {
  if (std::getenv("WSHOST_PEER_CLIENT") == nullptr) GTEST_SKIP() << "no Windows client here";
  std::string output;
  EXPECT_EQ(run_peer_client({"get", std::to_string(port()), "/health"}, output), 0) << output;
  EXPECT_EQ(output.rfind("HTTP/1.1 200 OK", 0), 0u) << output << "\n" << host_->log();
  EXPECT_NE(output.find("\"peer_check\":\"same-user\""), std::string::npos) << output;
  EXPECT_EQ(run_peer_client({"get", std::to_string(port()), "/index.html"}, output), 0) << output;
  EXPECT_EQ(output.rfind("HTTP/1.1 200 OK", 0), 0u) << output;
  // The banner names the host's user, which is the client's.
  EXPECT_FALSE(host_->log_line_of("peer check: same-user: only connections of user S-1-").empty())
      << host_->log();
}

class peer_check_off : public hosted {
 protected:
  static void SetUpTestSuite() { start({"--peer-check", "off"}); }
};

TEST_F(peer_check_off, serves_a_native_client_and_says_so) {
  Json::Value health;
  auto task = [&]() -> awaitable<void> {
    health = parse_json((co_await http_request(port(), http::verb::get, "/health")).body());
  };
  run_test(task());
  EXPECT_EQ(health["peer_check"], "off") << health;
  EXPECT_FALSE(host_->log_line_of("peer check: off: any program of this machine is served").empty())
      << host_->log();
  EXPECT_EQ(host_->count_in_log(refusal), 0) << host_->log();
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
