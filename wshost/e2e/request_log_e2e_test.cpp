// The request log through the real host: a destination that stops taking text
// (standard output a pipe that nobody reads, as a console whose user selects
// text) holds up no reply, and the lines it could not take are counted in
// /health and in the host's log; a request log file stays within its cap,
// keeping one older file and the newest requests in the current one, also
// while another program holds it open so that it cannot be renamed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"
#include "wshost/e2e/hosted.h"

namespace zelkapp {
namespace e2e {
namespace {

// A request whose line in the request log is about 4 KiB: values of up to
// 256 bytes are shown whole.
std::string padded_request(const std::string& id) {
  std::string m = "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"SOF_GetVersion\"";
  for (int i = 0; i < 15; ++i)
    m += ",\"pad" + std::to_string(i) + "\":\"" + std::string(250, 'p') + "\"";
  return m + ",\"param\":[]}";
}

// Sends requests one after another on each of `connections` connections and
// counts the replies that carry their request's call_cmd_id, which begins
// with prefix.
awaitable<int> send_requests(unsigned short port, int connections, int per_connection,
                             const std::function<std::string(const std::string&)>& make,
                             const std::string& prefix = "") {
  int answered = 0;
  co_await run_clients(connections, [&](int c) -> awaitable<void> {
    ws_client client(co_await net::this_coro::executor);
    if (co_await client.connect(port, own_origin(port))) co_return;
    for (int i = 0; i < per_connection; ++i) {
      const std::string id = prefix + "c" + std::to_string(c) + "-" + std::to_string(i);
      std::string reply;
      if (co_await client.send(make(id))) co_return;
      if (co_await client.receive(reply)) co_return;
      if (parse_json(reply)["call_cmd_id"].asString() == id) ++answered;
    }
    co_await client.close();
  });
  co_return answered;
}

awaitable<Json::Value> health(unsigned short port) {
  const http_response res = co_await http_request(port, http::verb::get, "/health");
  co_return parse_json(res.body());
}

class blocked_request_log : public hosted {
 protected:
  static void SetUpTestSuite() {
    host_options options;
    options.stdout_to_unread_pipe = true;
    start({"--request-log", "-"}, options);
  }
};

TEST_F(blocked_request_log, answers_every_request_while_its_destination_takes_nothing) {
  constexpr int connections = 8, per_connection = 200;
  int answered = 0;
  Json::Value after;
  const auto started = std::chrono::steady_clock::now();
  auto task = [&]() -> awaitable<void> {
    answered = co_await send_requests(port(), connections, per_connection, padded_request);
    after = co_await health(port());
  };
  run_test(task(), 240s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(answered, connections * per_connection);
  EXPECT_GT(after["request_log_dropped"].asUInt64(), 0u) << after.toStyledString();
  EXPECT_TRUE(host_->wait_for_log("lines dropped", 1, 20s)) << host_->log().substr(0, 4000);
  std::printf(
      "[ figures  ] %d of %d requests answered in %.1f s with standard output blocked; "
      "%llu request log lines dropped\n",
      answered, connections * per_connection, seconds,
      static_cast<unsigned long long>(after["request_log_dropped"].asUInt64()));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A suite whose host writes its request log to a file in a folder of its own.
class logging_to_a_file : public hosted {
 protected:
  static void start_logging(const std::string& folder_name, std::uintmax_t cap) {
    folder_ = fs::temp_directory_path() / (folder_name + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    start({"--request-log", path().string(), "--request-log-size", std::to_string(cap)});
  }
  static void TearDownTestSuite() {
    hosted::TearDownTestSuite();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  static fs::path path() { return folder_ / "requests.log"; }
  static fs::path sibling(const char* suffix) {
    fs::path p = path();
    p += suffix;
    return p;
  }
  static inline fs::path folder_;
};

class request_log_file : public logging_to_a_file {
 protected:
  static constexpr std::uintmax_t cap = 16384;
  static void SetUpTestSuite() { start_logging("wshost_e2e_requests_", cap); }
};

TEST_F(request_log_file, moves_a_full_file_to_path_1_and_keeps_the_newest_in_path) {
  constexpr int connections = 4, per_connection = 150;
  int answered = 0;
  auto task = [&]() -> awaitable<void> {
    answered = co_await send_requests(port(), connections, per_connection,
                                      [](const std::string& id) { return request(id); });
    // The last request of the last connection, once all others are answered.
    ws_client c(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    std::string reply;
    EXPECT_FALSE(co_await c.send(request("the-newest")));
    EXPECT_FALSE(co_await c.receive(reply));
    EXPECT_FALSE(co_await c.close());
  };
  run_test(task(), 120s);
  EXPECT_EQ(answered, connections * per_connection);
  // The writer works on its own: wait for the newest request to reach the file.
  std::string newest;
  for (int i = 0; i < 400 && newest.find("the-newest") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    newest = read_file(path());
  }
  const std::string older = read_file(sibling(".1"));
  EXPECT_NE(newest.find("\"call_cmd_id\":\"the-newest\""), std::string::npos);
  EXPECT_TRUE(fs::exists(sibling(".1")));
  EXPECT_FALSE(fs::exists(sibling(".2")));
  EXPECT_LE(fs::file_size(path()), cap);
  EXPECT_LE(fs::file_size(sibling(".1")), cap);
  EXPECT_GT(older.size(), cap / 2) << "a file moves on only when it is full";
  EXPECT_EQ(older.find("the-newest"), std::string::npos);
  // Over 100 KiB went through files of 16 KiB: the first requests are gone.
  EXPECT_EQ((older + newest).find("\"c0-0\""), std::string::npos);
  // The texts went to the file, not to standard output.
  EXPECT_EQ(host_->count_in_log("call_cmd_id"), 0) << host_->log().substr(0, 4000);
  EXPECT_EQ(host_->count_in_log("request log: "), 1) << host_->log().substr(0, 4000);
}

TEST_F(request_log_file, a_second_host_on_the_same_file_says_so_once) {
  host_process second(
      {"--request-log", path().string(), "--request-log-size", std::to_string(cap)});
  int answered = 0;
  auto task = [&]() -> awaitable<void> {
    answered = co_await send_requests(second.port(), 2, 20,
                                      [](const std::string& id) { return request(id); });
  };
  run_test(task(), 120s);
  EXPECT_EQ(answered, 40);
  EXPECT_EQ(second.stop(), 0) << second.log();
  EXPECT_EQ(second.count_in_log("is written by another host too"), 1) << second.log();
  EXPECT_EQ(host_->count_in_log("is written by another host too"), 0) << host_->log();
}

// hold_file (WSHOST_HOLD_FILE) under the host's launcher: it holds a file open
// without sharing its deletion, as an editor, a backup program or a virus
// scanner often does on Windows, until release().
class file_holder {
 public:
  file_holder(const std::string& program, const fs::path& path)
      : output_(fs::temp_directory_path() / ("wshost_e2e_holder_" + std::to_string(getpid()))) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argv;
    const char* launcher = std::getenv("WSHOST_LAUNCHER");
    if (launcher != nullptr && *launcher != '\0') argv.push_back(launcher);
    argv.insert(argv.end(), {program, path.string()});
    std::vector<char*> c_argv;
    for (std::string& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(ends[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      execv(c_argv[0], c_argv.data());
      _exit(127);
    }
    close(ends[0]);
    close(out);
    input_ = ends[1];
    for (int i = 0; i < 1200 && output().find("holding") == std::string::npos; ++i) {
      if (ended(0ms)) throw std::runtime_error("hold_file ended: " + output());
      std::this_thread::sleep_for(50ms);
    }
    if (output().find("holding") == std::string::npos)
      throw std::runtime_error("hold_file does not hold the file: " + output());
  }
  ~file_holder() {
    release();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      ended(10s);
    }
    std::error_code ec;
    fs::remove(output_, ec);
  }
  // Ends its input, on which it lets the file go and ends; true once it has.
  bool release() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    return pid_ < 0 || ended(30s);
  }

 private:
  std::string output() const {
    std::ifstream in(output_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool ended(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }

  fs::path output_;
  pid_t pid_ = -1;
  int input_ = -1;
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

// The lines the request log says it dropped, added up over its notices.
std::uint64_t told_dropped(const std::string& text) {
  std::uint64_t n = 0;
  const std::string notice = " lines of the request log dropped here";
  for (auto at = text.find(notice); at != std::string::npos; at = text.find(notice, at + 1)) {
    const auto start = text.rfind(' ', at - 1) + 1;
    n += std::stoull(text.substr(start, at - start));
  }
  return n;
}

class held_request_log : public logging_to_a_file {
 protected:
  static constexpr std::uintmax_t cap = 65536;
  static void SetUpTestSuite() { start_logging("wshost_e2e_held_", cap); }
  static fs::path older() { return sibling(".1"); }
  // Sends requests on four connections, `each` on each; the number answered.
  int send_round(const std::string& prefix, int each = 10) {
    int answered = 0;
    auto task = [&]() -> awaitable<void> {
      answered = co_await send_requests(port(), 4, each, padded_request, prefix);
    };
    run_test(task(), 120s);
    return answered;
  }
  std::uint64_t dropped() {
    Json::Value h;
    auto task = [&]() -> awaitable<void> { h = co_await health(port()); };
    run_test(task());
    return h["request_log_dropped"].asUInt64();
  }
};

TEST_F(held_request_log, stays_within_its_cap_counts_what_it_drops_and_moves_on_once_released) {
  const char* program = std::getenv("WSHOST_HOLD_FILE");
  if (program == nullptr || *program == '\0') GTEST_SKIP() << "an open file can be renamed here";
  // The lines one request gives, before the file is held.
  // The lines a request gives (a reply shows its identifier once), from
  // four requests that leave the file well within its cap.
  ASSERT_EQ(send_round("before-", 1), 4) << host_->log().substr(0, 3000);
  std::string text;
  for (int i = 0; i < 400 && count_of(text, "\"call_cmd_id\" : \"before-") < 4; ++i) {
    std::this_thread::sleep_for(50ms);
    text = read_file(path());
  }
  const std::size_t per_request = count_of(text, "\n") / 4;
  ASSERT_GT(per_request, 0u) << text.substr(0, 4000);
  ASSERT_EQ(count_of(text, "\n"), per_request * 4) << text.substr(0, 4000);
  ASSERT_LT(text.size(), cap / 2);

  auto holder = std::make_unique<file_holder>(program, path());
  const auto held_at = std::chrono::steady_clock::now();
  int sent = 4, answered = 4;
  std::uintmax_t largest = 0;
  for (int round = 0; round < 250 && std::chrono::steady_clock::now() - held_at < 10s; ++round) {
    answered += send_round("held-" + std::to_string(round) + "-");
    sent += 40;
    largest = std::max(largest, fs::file_size(path()));
  }
  const double held_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - held_at).count();
  const std::uint64_t dropped_while_held = dropped();
  const int rename_lines = host_->count_in_log("cannot rename");
  std::printf(
      "[ figures  ] held %.1f s: %d requests, largest file %ju bytes against a cap of %ju, "
      "%llu lines dropped, %d \"cannot rename\" lines in the host log\n",
      held_seconds, sent - 4, largest, cap, static_cast<unsigned long long>(dropped_while_held),
      rename_lines);
  EXPECT_EQ(answered, sent);
  EXPECT_LE(largest, cap);
  EXPECT_GT(dropped_while_held, 0u);
  EXPECT_LE(rename_lines, 2 + static_cast<int>(held_seconds / 10)) << host_->log().substr(0, 4000);

  // Released: the next lines move the full file to .1 and start a new one,
  // which four requests at a time leave far from full.
  ASSERT_TRUE(holder->release());
  holder.reset();
  int after = 0;
  for (int i = 0; i < 20 && count_of(read_file(path()), "after-") == 0; ++i) {
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(send_round("after-" + std::to_string(i) + "-", 1), 4);
    sent += 4;
    ++after;
  }
  // Every request's lines are in one of the files or counted as dropped, and
  // the notices where lines were lost add up to the count.
  const std::uint64_t dropped_in_all = dropped();
  std::string both;
  auto request_lines = [&] {
    return count_of(both, "\n") - count_of(both, " dropped here") + dropped_in_all;
  };
  for (int i = 0; i < 400; ++i) {
    both = read_file(older()) + read_file(path());
    if (told_dropped(both) == dropped_in_all && request_lines() == per_request * sent) break;
    std::this_thread::sleep_for(50ms);
  }
  const std::string newest = read_file(path());
  const std::string oldest = read_file(older());
  EXPECT_TRUE(fs::exists(older()));
  EXPECT_NE(newest.find("after-"), std::string::npos);
  EXPECT_LE(oldest.size(), cap);
  EXPECT_EQ(count_of(oldest, "after-"), 0u);
  EXPECT_EQ(told_dropped(both), dropped_in_all);
  EXPECT_EQ(request_lines(), per_request * sent);
  std::printf(
      "[ figures  ] released: %d more rounds until the file moved on; %llu lines dropped "
      "in all\n",
      after, static_cast<unsigned long long>(dropped_in_all));
}

// A missing folder is made (see windowless_host); one that cannot be made,
// because a file stands where it would be, stops the host with its reason.
TEST(request_log_start, refuses_a_request_log_it_cannot_open) {
  const fs::path in_the_way =
      fs::temp_directory_path() / ("wshost_e2e_not_a_folder_" + std::to_string(getpid()));
  std::ofstream(in_the_way) << "a file, not a folder";
  const fs::path file = in_the_way / "requests.log";
  std::string log;
  EXPECT_EQ(host_process::run_to_end({"--port", "0", "--request-log", file.string()}, log), 1)
      << log;
  std::error_code ec;
  fs::remove(in_the_way, ec);
  EXPECT_NE(log.find("cannot start: no request log: cannot make"), std::string::npos) << log;
  EXPECT_NE(log.find("wshost_e2e_not_a_folder_"), std::string::npos) << log;
  EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
