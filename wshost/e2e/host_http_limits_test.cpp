// The host under connections that never finish their request: a flood of
// half requests past --max-http-connections, and one that fills the host's
// descriptor table. The WebSocket connection opened before keeps its
// replies, the log stays a few lines with counts, the accept loop does not
// spin, and /health answers again once the test lets go of its connections.
// Everything stays on loopback, bounded in count and time, and every
// connection the test opens it closes.
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "wshost/e2e/hosted.h"

namespace zelkapp {
namespace e2e {
namespace {

using tcp = net::ip::tcp;

std::string cmd_id_of(const std::string& reply) {
  const Json::Value v = parse_json(reply);
  return v.isObject() ? v.get("call_cmd_id", "(none)").asString() : "(no JSON)";
}

// One request and its reply on an open connection; the reply's call_cmd_id.
awaitable<std::string> round_trip(ws_client& c, const std::string& id) {
  if (co_await c.send(request(id))) co_return "(send failed)";
  std::string reply;
  if (co_await c.receive(reply)) co_return "(receive failed)";
  co_return cmd_id_of(reply);
}

// Connects c to the host and makes one round trip on it; the reply's
// call_cmd_id.
awaitable<std::string> connect_and_round_trip(ws_client& c, unsigned short port,
                                              const std::string& id) {
  EXPECT_FALSE(co_await c.connect(port, own_origin(port)));
  co_return co_await round_trip(c, id);
}

// A connection that sends the start of a request, headers without the blank
// line that ends them, and then nothing.
class half_request {
 public:
  explicit half_request(net::any_io_executor ex) : stream_(ex) {}

  // False when the connection or the write failed.
  awaitable<bool> open(unsigned short port) {
    stream_.expires_after(20s);
    auto [ec] =
        co_await stream_.async_connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port),
                                       net::as_tuple(net::use_awaitable));
    if (ec) co_return false;
    const std::string text =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: */*\r\n";
    auto [wec, n] =
        co_await net::async_write(stream_, net::buffer(text), net::as_tuple(net::use_awaitable));
    stream_.expires_never();
    co_return !wec;
  }

  // Whether the host has closed it (no request ever completes, so nothing
  // else can arrive); looks without waiting.
  bool closed_by_host() {
    tcp::socket& s = stream_.socket();
    if (!s.is_open()) return true;
    boost::system::error_code ec;
    s.non_blocking(true, ec);
    char byte = 0;
    s.read_some(net::buffer(&byte, 1), ec);
    return ec != net::error::would_block;
  }

  void close() {
    boost::system::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  beast::tcp_stream stream_;
};

using half_requests = std::vector<std::unique_ptr<half_request>>;

int count_closed(half_requests& all) {
  int n = 0;
  for (auto& h : all) n += h->closed_by_host() ? 1 : 0;
  return n;
}

void close_all(half_requests& all) {
  for (auto& h : all) h->close();
}

// The call_cmd_id of each reply that a WebSocket connection opened before a
// flood of half requests got: before the flood, while the host held them, and
// after the test let go of them.
struct witness_replies {
  std::string before, during, after;
};

// The parts of a flood that differ from test to test, each run on the test's
// coroutine: fill opens the half requests and returns once the host is at its
// limit, at_limit looks at the host while they are still held, and recover
// waits for it once they are closed.
struct flood_steps {
  std::function<awaitable<void>(half_requests&)> fill;
  std::function<awaitable<void>()> at_limit;
  std::function<awaitable<void>()> recover;
};

// Floods the host on port with half requests while a WebSocket connection
// opened before makes a round trip before, during and after; seen gets its
// replies.
awaitable<void> flood_with_witness(unsigned short port, flood_steps steps, witness_replies& seen) {
  ws_client w(co_await net::this_coro::executor);
  seen.before = co_await connect_and_round_trip(w, port, "before");
  half_requests stalled;
  co_await steps.fill(stalled);
  seen.during = co_await round_trip(w, "during");
  co_await steps.at_limit();
  close_all(stalled);
  co_await steps.recover();
  seen.after = co_await round_trip(w, "after");
  EXPECT_FALSE(co_await w.close());
}

// The status of GET /health on a new connection; 0 when the host closed it
// unanswered (or did not answer within the client's 20 s).
awaitable<unsigned> health_status(unsigned short port) {
  try {
    const http_response res = co_await http_request(port, http::verb::get, "/health");
    co_return res.result_int();
  } catch (const boost::system::system_error&) {
    co_return 0;
  }
}

// Asks /health until it answers 200, at most tries times; the tries it took,
// or -1.
awaitable<int> wait_for_health(unsigned short port, int tries) {
  for (int i = 1; i <= tries; ++i) {
    if (co_await health_status(port) == 200) co_return i;
    co_await sleep_for(100ms);
  }
  co_return -1;
}

// The log's lines that hold text, without their line ends (Windows programs
// end them with "\r\n").
std::vector<std::string> lines_with(const std::string& log, const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// How many occurrences lines stand for: one for a line as it is, N for a
// line that ends "(N times in S s)".
int occurrences(const std::vector<std::string>& lines) {
  static const std::regex counted(R"(\(([0-9]+) times? in [0-9]+ s\)$)");
  int n = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    n += std::regex_search(line, m, counted) ? std::stoi(m[1]) : 1;
  }
  return n;
}

// The count and the first few of lines.
void print_lines(const char* title, const std::vector<std::string>& lines) {
  std::printf("[ figures  ] %s: %zu line(s)\n", title, lines.size());
  for (std::size_t i = 0; i < lines.size() && i < 8; ++i) {
    std::printf("[ figures  ]   %s\n", lines[i].c_str());
  }
}

// User and system CPU time of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string::size_type end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(end_of_name + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  if (f.size() < 13) return -1;
  // Fields 14 and 15 of the file; the list starts at field 3.
  return static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

const char* const refusal = "refused a connection:";
const char* const accept_failed = "accept failed:";

class host_http_cap : public hosted {
 protected:
  static constexpr int cap = 16;
  static void SetUpTestSuite() { start({"--max-http-connections", std::to_string(cap)}); }
};

// Connections that finish their requests free their places at once, so a
// burst of them larger than the cap waits its turn instead of being refused.
TEST_F(host_http_cap, answers_a_burst_of_requests_larger_than_the_cap) {
  constexpr int burst = 4 * cap;
  std::vector<unsigned> statuses(burst, 0);
  auto task = [&]() -> awaitable<void> {
    co_await run_clients(burst, [&](int i) -> awaitable<void> {
      statuses[static_cast<std::size_t>(i)] = co_await health_status(port());
    });
  };
  run_test(task());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), burst);
  EXPECT_EQ(host_->count_in_log(refusal), 0) << host_->log().substr(0, 8000);
}

TEST_F(host_http_cap, refuses_half_requests_past_the_cap_and_keeps_serving) {
  constexpr int flood = 64;
  witness_replies seen;
  int opened = 0;
  int closed = -1;
  unsigned health_while_full = 1;
  int health_refusals = 0;
  int health_tries = -1;
  flood_steps steps;
  steps.fill = [&](half_requests& stalled) -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    for (int i = 0; i < flood; ++i) {
      stalled.push_back(std::make_unique<half_request>(ex));
      if (co_await stalled.back()->open(port())) ++opened;
    }
    // The first cap are held, waiting for the rest of their headers; the
    // others are closed once the places have stayed taken for a moment.
    for (int i = 0; i < 100 && (closed = count_closed(stalled)) < flood - cap; ++i) {
      co_await sleep_for(100ms);
    }
    co_await sleep_for(300ms);
    closed = count_closed(stalled);
  };
  steps.at_limit = [&]() -> awaitable<void> {
    health_while_full = co_await health_status(port());
    if (health_while_full == 0) ++health_refusals;
  };
  steps.recover = [&]() -> awaitable<void> {
    // The host sees the held ones end, and their places are free.
    for (health_tries = 1; health_tries <= 100; ++health_tries) {
      const unsigned status = co_await health_status(port());
      if (status == 200) break;
      if (status == 0) ++health_refusals;
      co_await sleep_for(100ms);
    }
  };
  run_test(flood_with_witness(port(), steps, seen), 120s);
  EXPECT_EQ(seen.before, "before");
  EXPECT_EQ(opened, flood);
  EXPECT_EQ(closed, flood - cap) << "the host holds exactly --max-http-connections of them";
  EXPECT_EQ(seen.during, "during") << "the WebSocket opened before the flood still gets replies";
  EXPECT_EQ(health_while_full, 0u) << "a new connection is closed while the cap stays full";
  EXPECT_LE(health_tries, 100) << "/health answers once the half requests are gone";
  EXPECT_EQ(seen.after, "after");

  // Every refusal is in the log, counted, on a few lines; the last count is
  // written within an interval even though no refusal follows it.
  const int refused = flood - cap + health_refusals;
  for (int i = 0; i < 150 && occurrences(lines_with(host_->log(), refusal)) < refused; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  const std::vector<std::string> lines = lines_with(host_->log(), refusal);
  EXPECT_EQ(occurrences(lines), refused) << host_->log().substr(0, 8000);
  EXPECT_LE(lines.size(), 4u);
  EXPECT_GE(lines.size(), 2u) << "the first refusal at once, the rest as a count";
  print_lines("refusals past the cap", lines);
  std::printf("[ figures  ] %d half requests, %d held, %d refused; /health refused %d time(s)\n",
              flood, flood - closed, closed, health_refusals);
}

// The host's descriptor table holds fewer connections than the cap allows:
// accept fails until the test lets go of its connections. Under Wine the
// sockets are descriptors of the Wine server, which has the host's limit only
// when the host started it (run_with_own_server.sh sees to that); the server
// itself and Wine's services hold about 230 of them before the first
// connection.
class host_descriptor_limit : public hosted {
 protected:
  static bool under_wine() { return !host_program::from_environment().launcher.empty(); }
  static bool own_wine_server() {
    const char* own = std::getenv("WSHOST_OWN_WINE_SERVER");
    return own != nullptr && std::string(own) == "1";
  }
  static unsigned long limit() { return under_wine() ? 320 : 64; }
  static void SetUpTestSuite() {
    if (under_wine() && !own_wine_server()) return;
    host_options options;
    options.descriptor_limit = limit();
    start({"--max-http-connections", "1000"}, options);
  }
  void SetUp() override {
    if (under_wine() && !own_wine_server()) {
      GTEST_SKIP() << "under Wine this needs a Wine server of its own: run it through "
                      "wshost/e2e/run_with_own_server.sh (ctest's wshost_limits_e2e)";
    }
  }
};

TEST_F(host_descriptor_limit, backs_off_while_accept_fails_and_recovers) {
  constexpr auto held_for = 6s;
  const int most = static_cast<int>(limit()) + 200;
  witness_replies seen;
  int opened = 0;
  bool exhausted = false;
  std::size_t lines_at_limit = 0;
  double cpu_before = 0;
  std::chrono::steady_clock::time_point held_since;
  double cpu_at_limit = -1;
  double seconds_at_limit = 0;
  int health_tries = -1;
  flood_steps steps;
  steps.fill = [&](half_requests& stalled) -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    int extra = 16;  // opened after the first failure, to wait in the backlog
    while (opened < most && extra > 0) {
      stalled.push_back(std::make_unique<half_request>(ex));
      if (!co_await stalled.back()->open(port())) break;
      ++opened;
      if (!exhausted && opened % 8 == 0) {
        co_await sleep_for(20ms);  // lets the host accept what came
        exhausted = host_->count_in_log(accept_failed) > 0;
      }
      if (exhausted) --extra;
    }
    EXPECT_TRUE(exhausted) << opened << " connections did not fill the table";

    lines_at_limit = lines_with(host_->log(), accept_failed).size();
    cpu_before = cpu_seconds(host_->pid());
    held_since = std::chrono::steady_clock::now();
    co_await sleep_for(held_for);
  };
  steps.at_limit = [&]() -> awaitable<void> {
    cpu_at_limit = cpu_seconds(host_->pid()) - cpu_before;
    seconds_at_limit =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - held_since).count();
    co_return;
  };
  steps.recover = [&]() -> awaitable<void> {
    health_tries = co_await wait_for_health(port(), 150);
  };
  run_test(flood_with_witness(port(), steps, seen), 180s);
  EXPECT_EQ(seen.before, "before");
  EXPECT_EQ(seen.during, "during") << "the WebSocket opened before still gets replies";
  EXPECT_GT(health_tries, 0) << "/health answers once the descriptors are free\n"
                             << host_->log().substr(0, 8000);
  EXPECT_EQ(seen.after, "after");

  // One line at once, then one with the count per interval.
  const std::vector<std::string> lines = lines_with(host_->log(), accept_failed);
  EXPECT_LE(lines.size(), 6u) << host_->log().substr(0, 8000);
  EXPECT_FALSE(lines_with(host_->log(), " times in ").empty()) << host_->log().substr(0, 8000);
  // Retries wait 10 ms, then twice as long each time up to 1 s: about a dozen
  // in the seconds held, not thousands.
  EXPECT_LE(occurrences(lines), 100);
  print_lines("accept failures", lines);
  std::printf(
      "[ figures  ] descriptor limit %lu: %d connections opened, %zu line(s) when it was hit, "
      "%d failure(s) logged; host CPU %.2f s in %.1f s at the limit; /health after %d tries\n",
      limit(), opened, lines_at_limit, occurrences(lines), cpu_at_limit, seconds_at_limit,
      health_tries);
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
