// The host's own log through the real host: with standard error a pipe that
// nobody reads (as a console whose user selects text), every connection is
// still opened, answered and closed; the lines the pipe could not take are
// counted in /health, and once the pipe is read again a line says how many
// were lost there. The host's last lines still come out when it stops, and
// when standard error takes nothing the host still stops.
#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <regex>

#include "wshost/e2e/client.h"
#include "wshost/e2e/hosted.h"

namespace zelkapp {
namespace e2e {
namespace {

awaitable<Json::Value> health(unsigned short port) {
  const http_response res = co_await http_request(port, http::verb::get, "/health");
  co_return parse_json(res.body());
}

// Each of `clients` opens `per_client` connections one after another: the
// handshake, one request and its reply, the closing handshake. A client stops
// at its first failure. Counts the connections answered as they are, so the
// count stands when the test runs out of time.
awaitable<void> open_answer_close(unsigned short port, int clients, int per_client, int& answered) {
  co_await run_clients(clients, [&](int c) -> awaitable<void> {
    for (int i = 0; i < per_client; ++i) {
      ws_client client(co_await net::this_coro::executor);
      if (co_await client.connect(port, own_origin(port))) co_return;
      const std::string id = "c" + std::to_string(c) + "-" + std::to_string(i);
      std::string reply;
      if (co_await client.send(request(id))) co_return;
      if (co_await client.receive(reply)) co_return;
      if (parse_json(reply)["call_cmd_id"].asString() != id) co_return;
      ++answered;
      if (co_await client.close()) co_return;
    }
  });
}

// The sum of the counts of the lines that stand for lost lines.
std::uint64_t told_dropped(const std::string& log) {
  static const std::regex notice(
      " wshost\\[[0-9]+\\]: ([0-9]+) lines of the host log dropped here");
  std::uint64_t sum = 0;
  for (std::sregex_iterator m(log.begin(), log.end(), notice), end; m != end; ++m)
    sum += std::stoull((*m)[1]);
  return sum;
}

class blocked_host_log : public hosted {
 protected:
  static void SetUpTestSuite() {
    host_options options;
    options.stderr_to_unread_pipe = true;
    start({}, options);
  }
  // The connections' lines were partly lost, so unlike the other suites this
  // one cannot match every "opened #" with its "closed #".
  static void TearDownTestSuite() {
    if (!host_) return;
    host_->read_standard_error();
    EXPECT_EQ(host_->stop(), 0) << host_->log().substr(0, 20000);
    EXPECT_EQ(host_->count_log_lines("stopped"), 1) << host_->log().substr(0, 20000);
    host_.reset();
  }
};

TEST_F(blocked_host_log, answers_every_connection_while_standard_error_takes_nothing) {
  constexpr int clients = 4, per_client = 250;
  int answered = 0;
  Json::Value stalled;
  const auto started = std::chrono::steady_clock::now();
  auto task = [&]() -> awaitable<void> {
    co_await open_answer_close(port(), clients, per_client, answered);
    stalled = co_await health(port());
  };
  run_test(task(), 240s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(answered, clients * per_client);
  const std::uint64_t dropped_while_stalled = stalled["host_log_dropped"].asUInt64();
  EXPECT_GT(dropped_while_stalled, 0u) << stalled.toStyledString();

  // Once standard error is read again, the host says there what it lost.
  host_->read_standard_error();
  EXPECT_TRUE(host_->wait_for_log("lines of the host log dropped here", 1, 30s))
      << host_->log().substr(0, 4000);
  Json::Value resumed;
  run_test([&]() -> awaitable<void> { resumed = co_await health(port()); }());
  const std::uint64_t told = told_dropped(host_->log());
  EXPECT_GE(resumed["host_log_dropped"].asUInt64(), dropped_while_stalled);
  EXPECT_EQ(told, resumed["host_log_dropped"].asUInt64()) << resumed.toStyledString();
  std::printf(
      "[ figures  ] %d of %d connections answered in %.1f s with standard error blocked; "
      "/health: %llu host log lines dropped while blocked, %llu in all; %llu told in the log\n",
      answered, clients * per_client, seconds,
      static_cast<unsigned long long>(dropped_while_stalled),
      static_cast<unsigned long long>(resumed["host_log_dropped"].asUInt64()),
      static_cast<unsigned long long>(told));
}

// The host's last lines wait for standard error at most a moment: a host
// whose standard error takes nothing still ends when asked.
class stalled_host_log : public hosted {
 protected:
  static void SetUpTestSuite() {
    host_options options;
    options.stderr_to_unread_pipe = true;
    start({}, options);
  }
  // The test stops the host; its lines were partly lost.
  static void TearDownTestSuite() { host_.reset(); }
};

TEST_F(stalled_host_log, lets_the_host_stop_while_standard_error_takes_nothing) {
  int answered = 0;
  run_test(open_answer_close(port(), 4, 250, answered), 240s);
  EXPECT_EQ(answered, 1000);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(host_->stop(), 0) << "the host did not end by itself";
  std::printf("[ figures  ] the host ended %.1f s after Ctrl+C with standard error blocked\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
