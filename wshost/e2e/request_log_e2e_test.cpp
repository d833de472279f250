// The request log through the real host: a destination that stops taking text
// (standard output a pipe that nobody reads, as a console whose user selects
// text) holds up no reply, and the lines it could not take are counted in
// /health and in the host's log; a request log file stays within its cap,
// keeping one older file and the newest requests in the current one.
#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/asio/this_coro.hpp>
#include <cstdio>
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
// counts the replies that carry their request's call_cmd_id.
awaitable<int> send_requests(unsigned short port, int connections, int per_connection,
                             const std::function<std::string(const std::string&)>& make) {
  int answered = 0;
  co_await run_clients(connections, [&](int c) -> awaitable<void> {
    ws_client client(co_await net::this_coro::executor);
    if (co_await client.connect(port, own_origin(port))) co_return;
    for (int i = 0; i < per_connection; ++i) {
      const std::string id = "c" + std::to_string(c) + "-" + std::to_string(i);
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

class request_log_file : public hosted {
 protected:
  static constexpr std::uintmax_t cap = 16384;
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() /
              ("wshost_e2e_requests_" + std::to_string(std::random_device{}()));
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
  static fs::path folder_;
};
fs::path request_log_file::folder_;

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

TEST(request_log_start, refuses_a_request_log_it_cannot_open) {
  const fs::path absent = fs::temp_directory_path() / "wshost_e2e_absent_folder" / "requests.log";
  std::string log;
  EXPECT_EQ(host_process::run_to_end({"--port", "0", "--request-log", absent.string()}, log), 1)
      << log;
  EXPECT_NE(log.find("cannot start: no request log: cannot open"), std::string::npos) << log;
  EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
