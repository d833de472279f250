// The host driven from outside as a browser would: real WebSocket and HTTP
// clients on loopback against the host program (under Wine, or the native
// build with the module's core linked in). Each suite starts its own host with
// the settings it needs; everything is bounded in time, and every host is
// stopped at the end of its suite.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>

#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"
#include "wshost/e2e/hosted.h"

namespace zelkapp {
namespace e2e {
namespace {

// The reply's "call_cmd_id", or "(no JSON)".
std::string cmd_id_of(const std::string& reply) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(reply);
  if (!Json::parseFromStream(b, in, &v, &errors) || !v.isObject()) return "(no JSON)";
  return v.get("call_cmd_id", "(none)").asString();
}

// Polls /health until it reports n open connections; the last count seen.
awaitable<int> wait_for_connections(unsigned short port, int n) {
  int seen = -1;
  for (int i = 0; i < 200; ++i) {
    const http_response res = co_await http_request(port, http::verb::get, "/health");
    seen = parse_json(res.body())["connections"].asInt();
    if (seen == n) break;
    co_await sleep_for(50ms);
  }
  co_return seen;
}

// Every answer of the HTTP side keeps its declared type, stays out of other
// sites' frames (older browsers read X-Frame-Options only) and runs no script
// or style but the host's own files.
void expect_not_sniffed_or_framed(const http_response& res, const std::string& what) {
  EXPECT_EQ(std::string(res["X-Content-Type-Options"]), "nosniff") << what;
  EXPECT_EQ(std::string(res["Content-Security-Policy"]),
            "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self' "
            "ws://127.0.0.1:* ws://localhost:* http://127.0.0.1:* http://localhost:*; "
            "frame-ancestors 'none'; base-uri 'none'")
      << what;
  EXPECT_EQ(std::string(res["X-Frame-Options"]), "DENY") << what;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A web root with one file of each kind, and a secret beside it.
struct web_fixture {
  fs::path base;
  fs::path root;
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x80", 18);
  web_fixture() {
    base = fs::temp_directory_path() / ("wshost_e2e_web_" + std::to_string(std::random_device{}()));
    root = base / "web";
    fs::create_directories(root / "sub");
    write_file(root / "index.html", "<!doctype html><title>root</title>\n");
    write_file(root / "app.js", "console.log('app');\n");
    write_file(root / "style.css", "body { color: black; }\n");
    write_file(root / "data.json", "{\"a\":1}\n");
    write_file(root / "image.png", png);
    write_file(root / "sub" / "index.html", "<p>sub</p>\n");
    write_file(base / "secret.txt", "TOP SECRET\n");
  }
  ~web_fixture() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

class host_defaults : public hosted {
 protected:
  static void SetUpTestSuite() {
    web_ = std::make_unique<web_fixture>();
    start({"--web-root", web_->root.string(), "--allow-origin", "https://app.example.test"});
  }
  static void TearDownTestSuite() {
    hosted::TearDownTestSuite();
    web_.reset();
  }
  static std::unique_ptr<web_fixture> web_;
};
std::unique_ptr<web_fixture> host_defaults::web_;

TEST_F(host_defaults, answers_each_request_with_its_call_cmd_id) {
  std::vector<std::string> replies;
  auto task = [&]() -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    const std::string messages[] = {
        request("42"), request("\xC3\xA9t\xC3\xA9"), "not json", "", request("a"), request("b"),
        request("c")};
    for (const std::string& m : messages) EXPECT_FALSE(co_await c.send(m));
    for (std::size_t i = 0; i < std::size(messages); ++i) {
      std::string reply;
      EXPECT_FALSE(co_await c.receive(reply));
      replies.push_back(reply);
    }
    EXPECT_FALSE(co_await c.close());
  };
  run_test(task());
  ASSERT_EQ(replies.size(), 7u);
  EXPECT_EQ(cmd_id_of(replies[0]), "42");
  EXPECT_TRUE(parse_json(replies[0]).isMember("retVal")) << replies[0];
  EXPECT_EQ(cmd_id_of(replies[1]), "\xC3\xA9t\xC3\xA9");  // UTF-8 in and out
  EXPECT_EQ(replies[2], "");  // text that does not parse: the empty message
  EXPECT_EQ(replies[3], "");
  // One connection's replies come in the order of its requests.
  EXPECT_EQ(cmd_id_of(replies[4]) + cmd_id_of(replies[5]) + cmd_id_of(replies[6]), "abc");
}

TEST_F(host_defaults, answers_200_connections_at_once) {
  constexpr int n = 200;
  std::vector<std::string> replies(n);
  std::vector<double> latency_ms(n, -1);
  int connected = 0;
  const auto started = std::chrono::steady_clock::now();
  auto one = [&](int i) -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    if (co_await c.connect(port(), own_origin(port()))) co_return;
    ++connected;
    // Every connection is open before any request goes out.
    while (connected < n) co_await sleep_for(10ms);
    const auto sent = std::chrono::steady_clock::now();
    if (co_await c.send(request("c" + std::to_string(i)))) co_return;
    if (co_await c.receive(replies[i])) co_return;
    latency_ms[i] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    co_await c.close();
  };
  run_test(run_clients(n, one), 120s);
  const double total_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(connected, n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(cmd_id_of(replies[i]), "c" + std::to_string(i)) << i;
  std::vector<double> answered;
  for (double l : latency_ms) {
    if (l >= 0) answered.push_back(l);
  }
  std::sort(answered.begin(), answered.end());
  if (!answered.empty()) {
    std::printf(
        "[ figures  ] %d connections: %zu answered; %.0f ms in all; round trip median "
        "%.1f ms, 95th percentile %.1f ms, max %.1f ms\n",
        n, answered.size(), total_ms, answered[answered.size() / 2],
        answered[answered.size() * 95 / 100], answered.back());
  }
}

TEST_F(host_defaults, measures_round_trips_on_one_connection) {
  constexpr int n = 500;
  double elapsed_ms = 0;
  int answered = 0;
  auto task = [&]() -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      std::string reply;
      if (co_await c.send(request(std::to_string(i))) || co_await c.receive(reply)) break;
      if (cmd_id_of(reply) == std::to_string(i)) ++answered;
    }
    elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    co_await c.close();
  };
  run_test(task(), 120s);
  EXPECT_EQ(answered, n);
  std::printf(
      "[ figures  ] %d requests one after another on one connection: %.0f ms, %.0f "
      "requests/s\n",
      n, elapsed_ms, n * 1000.0 / elapsed_ms);
}

TEST_F(host_defaults, outlives_connections_closed_while_their_replies_are_sent) {
  // A call_cmd_id of 512 KiB makes a reply of that size, still being written
  // when the connection goes.
  const std::string big_id(512 * 1024, 'x');
  int answered_after = 0;
  auto one = [&](int i) -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    if (co_await c.connect(port(), own_origin(port()))) co_return;
    const std::string message = request(i % 2 == 0 ? big_id : std::string("small"));
    for (int k = 0; k < 3; ++k) co_await c.send(message);
    if (i % 3 == 0) {
      c.cut();  // no closing handshake: the TCP connection just ends
    } else {
      co_await c.close();  // a closing handshake while replies are on their way
    }
  };
  auto task = [&]() -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    co_await run_clients(30, one);
    EXPECT_EQ(co_await wait_for_connections(port(), 0), 0);
    // The host still serves.
    ws_client c(ex);
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    std::string reply;
    EXPECT_FALSE(co_await c.send(request("after")));
    EXPECT_FALSE(co_await c.receive(reply));
    if (cmd_id_of(reply) == "after") ++answered_after;
    co_await c.close();
  };
  run_test(task(), 120s);
  EXPECT_EQ(answered_after, 1);
  EXPECT_TRUE(host_->wait_for_log("closed #", host_->count_in_log("opened #"), 20s))
      << host_->log().substr(0, 20000);
}

TEST_F(host_defaults, accepts_only_origins_on_the_allow_list) {
  struct entry {
    std::string origin;
    unsigned status;  // 101: upgraded
  };
  std::vector<entry> cases = {
      {own_origin(port()), 101},
      {"http://localhost:" + std::to_string(port()), 101},
      {"https://app.example.test", 101},
      {"", 403},
      {"https://evil.example", 403},
      {"https://app.example.test.evil.example", 403},
      {"http://app.example.test", 403},
      {"http://127.0.0.1:" + std::to_string(port() == 65535 ? 1 : port() + 1), 403},
      {"null", 403},
      // The host listens on 127.0.0.1 only: a page at [::1] is not its own.
      {"http://[::1]:" + std::to_string(port()), 403},
  };
  auto task = [&]() -> awaitable<void> {
    for (const entry& c : cases) {
      ws_client client(co_await net::this_coro::executor);
      const beast::error_code ec = co_await client.connect(port(), c.origin);
      EXPECT_EQ(client.refusal().result_int(), c.status) << "origin \"" << c.origin << "\"";
      if (c.status == 101) {
        EXPECT_FALSE(ec) << ec.message();
        std::string reply;
        EXPECT_FALSE(co_await client.send(request("o")));
        EXPECT_FALSE(co_await client.receive(reply));
        EXPECT_EQ(cmd_id_of(reply), "o");
        co_await client.close();
      } else {
        EXPECT_EQ(ec, websocket::error::upgrade_declined) << ec.message();
      }
    }
  };
  run_test(task());
}

TEST_F(host_defaults, refuses_a_host_header_that_is_not_this_host) {
  const std::string p = std::to_string(port());
  const std::string other = std::to_string(port() == 65535 ? 1 : port() + 1);
  struct entry {
    std::string host;
    unsigned status;
  };
  const std::vector<entry> cases = {
      {"127.0.0.1:" + p, 200}, {"localhost:" + p, 200},     {"evil.example:" + p, 403},
      {"evil.example", 403},   {"127.0.0.1:" + other, 403}, {"localhost.evil.example:" + p, 403},
      {"[::1]:" + p, 403},  // an address the host does not listen on
  };
  auto task = [&]() -> awaitable<void> {
    for (const entry& c : cases) {
      const http_response res = co_await http_request(port(), http::verb::get, "/health", c.host);
      EXPECT_EQ(res.result_int(), c.status) << "HTTP with Host " << c.host;
      ws_client client(co_await net::this_coro::executor);
      const beast::error_code ec = co_await client.connect(port(), own_origin(port()), c.host);
      EXPECT_EQ(client.refusal().result_int(), c.status == 200 ? 101u : c.status)
          << "WebSocket with Host " << c.host;
      if (!ec) co_await client.close();
    }
  };
  run_test(task());
}

TEST_F(host_defaults, closes_with_1009_on_a_message_over_the_limit) {
  constexpr std::size_t limit = 1024 * 1024;
  const std::string head = "{\"call_cmd_id\":\"big\",\"zelk_func_name\":\"f\",\"param\":[\"";
  const std::string tail = "\"]}";
  const std::string at_limit = head + std::string(limit - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_limit.size(), limit);
  std::string reply_at_limit;
  beast::error_code over_limit_error;
  int over_limit_code = 0;
  auto task = [&]() -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    EXPECT_FALSE(co_await c.send(at_limit));
    EXPECT_FALSE(co_await c.receive(reply_at_limit));
    EXPECT_FALSE(co_await c.send(at_limit + " "));
    std::string ignored;
    over_limit_error = co_await c.receive(ignored);
    over_limit_code = c.reason().code;
  };
  run_test(task());
  EXPECT_EQ(cmd_id_of(reply_at_limit), "big");
  EXPECT_EQ(over_limit_error, websocket::error::closed) << over_limit_error.message();
  EXPECT_EQ(over_limit_code, 1009);
  EXPECT_TRUE(host_->wait_for_log("a message over 1048576 bytes (1009)", 1, 10s));
}

TEST_F(host_defaults, closes_with_1003_on_a_binary_message) {
  beast::error_code error;
  int code = 0;
  auto task = [&]() -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    EXPECT_FALSE(co_await c.send_binary(request("bin")));
    std::string ignored;
    error = co_await c.receive(ignored);
    code = c.reason().code;
  };
  run_test(task());
  EXPECT_EQ(error, websocket::error::closed) << error.message();
  EXPECT_EQ(code, 1003);
}

TEST_F(host_defaults, serves_static_files_with_their_content_types) {
  struct entry {
    http::verb method;
    std::string target;
    unsigned status;
    std::string type;
    std::string body;  // for 200
  };
  const std::vector<entry> cases = {
      {http::verb::get, "/", 200, "text/html; charset=utf-8",
       "<!doctype html><title>root</title>\n"},
      {http::verb::get, "/index.html?x=1", 200, "text/html; charset=utf-8",
       "<!doctype html><title>root</title>\n"},
      {http::verb::get, "/app.js", 200, "text/javascript; charset=utf-8", "console.log('app');\n"},
      {http::verb::get, "/style.css", 200, "text/css; charset=utf-8", "body { color: black; }\n"},
      {http::verb::get, "/data.json", 200, "application/json", "{\"a\":1}\n"},
      {http::verb::get, "/image.png", 200, "image/png", web_->png},
      {http::verb::get, "/sub/", 200, "text/html; charset=utf-8", "<p>sub</p>\n"},
      {http::verb::get, "/sub", 200, "text/html; charset=utf-8", "<p>sub</p>\n"},
      {http::verb::get, "/missing.html", 404, "", ""},
      {http::verb::post, "/index.html", 405, "", ""},
  };
  std::vector<http_response> answers;
  http_response head;
  auto task = [&]() -> awaitable<void> {
    for (const entry& c : cases)
      answers.push_back(co_await http_request(port(), c.method, c.target));
    head = co_await http_request(port(), http::verb::head, "/app.js");
  };
  run_test(task());
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const entry& c = cases[i];
    EXPECT_EQ(answers[i].result_int(), c.status) << c.target;
    expect_not_sniffed_or_framed(answers[i], c.target);
    if (c.status != 200) continue;
    EXPECT_EQ(std::string(answers[i][http::field::content_type]), c.type) << c.target;
    EXPECT_EQ(answers[i].body(), c.body) << c.target;
  }
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_EQ(std::string(head[http::field::content_length]), "20");
  EXPECT_EQ(std::string(head[http::field::content_type]), "text/javascript; charset=utf-8");
}

// A page of another allowed origin loads the browser client from the host, and
// reads it only when the answer names its origin; no other page may, and the
// host's own pages are not shared at all.
TEST_F(host_defaults, shares_the_client_s_files_with_allowed_origins_only) {
  struct entry {
    const char* name;
    const char* target;
    const char* origin;  // PORT: the host's; empty: no Origin header
    bool named;
  };
  const entry cases[] = {
      {"script, allowed site", "/app.js", "https://app.example.test", true},
      {"script, own page", "/app.js?v=1", "http://127.0.0.1:PORT", true},
      {"script, foreign site", "/app.js", "https://evil.example", false},
      {"script, no origin", "/app.js", "", false},
      {"page, allowed site", "/index.html", "https://app.example.test", false},
      {"style, allowed site", "/style.css", "https://app.example.test", false},
      {"json, allowed site", "/data.json", "https://app.example.test", false},
  };
  std::vector<http_response> answers;
  std::vector<std::string> origins;
  auto task = [&]() -> awaitable<void> {
    for (const entry& c : cases) {
      std::string origin = c.origin;
      const std::string::size_type at = origin.find("PORT");
      if (at != std::string::npos) origin.replace(at, 4, std::to_string(port()));
      http::request<http::empty_body> req{http::verb::get, c.target, 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port()));
      req.set(http::field::connection, "close");
      if (!origin.empty()) req.set(http::field::origin, origin);
      origins.push_back(origin);
      answers.push_back(co_await send_request(port(), std::move(req)));
    }
  };
  run_test(task());
  ASSERT_EQ(answers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const entry& c = cases[i];
    const http_response& res = answers[i];
    SCOPED_TRACE(c.name);
    // The file is served either way; only a page the header does not name cannot read it.
    EXPECT_EQ(res.result_int(), 200u) << res;
    if (c.named) {
      EXPECT_EQ(std::string(res[http::field::access_control_allow_origin]), origins[i]) << res;
      EXPECT_EQ(std::string(res[http::field::vary]), "Origin") << res;
    } else {
      EXPECT_EQ(res.count(http::field::access_control_allow_origin), 0u) << res;
      EXPECT_EQ(res.count(http::field::vary), 0u) << res;
    }
  }
}

TEST_F(host_defaults, refuses_paths_that_would_leave_the_web_root) {
  const std::vector<std::string> targets = {
      "/../secret.txt",
      "/..",
      "/sub/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/sub/..%2f..%2fsecret.txt",
      "/..%5csecret.txt",
      "/sub/..\\..\\secret.txt",
      "/./index.html",
      "/CON",
      "/index.html.",
  };
  std::vector<http_response> answers;
  auto task = [&]() -> awaitable<void> {
    for (const std::string& t : targets)
      answers.push_back(co_await http_request(port(), http::verb::get, t));
  };
  run_test(task());
  ASSERT_EQ(answers.size(), targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(answers[i].result_int(), 400u) << targets[i];
    EXPECT_EQ(answers[i].body().find("SECRET"), std::string::npos) << targets[i];
  }
}

TEST_F(host_defaults, reports_its_state_on_health) {
  Json::Value before;
  Json::Value during;
  std::string type;
  auto task = [&]() -> awaitable<void> {
    EXPECT_EQ(co_await wait_for_connections(port(), 0), 0);
    const http_response res = co_await http_request(port(), http::verb::get, "/health");
    type = res[http::field::content_type];
    before = parse_json(res.body());
    ws_client a(co_await net::this_coro::executor);
    ws_client b(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await a.connect(port(), own_origin(port())));
    EXPECT_FALSE(co_await b.connect(port(), own_origin(port())));
    // The page has its handshake's answer a moment before the host counts it.
    EXPECT_EQ(co_await wait_for_connections(port(), 2), 2);
    during = parse_json((co_await http_request(port(), http::verb::get, "/health")).body());
    co_await a.close();
    co_await b.close();
    EXPECT_EQ(co_await wait_for_connections(port(), 0), 0);
  };
  run_test(task());
  EXPECT_EQ(type, "application/json");
  EXPECT_EQ(before["version"].asString(), "0.1.0");
  EXPECT_TRUE(before["module_loaded"].asBool());
  EXPECT_TRUE(before["table_checked"].asBool());
  EXPECT_EQ(before["connections"].asInt(), 0);
  EXPECT_EQ(during["connections"].asInt(), 2);
  // Standard error is a file here, which takes every line.
  EXPECT_EQ(during["host_log_dropped"], 0) << during;
}

class host_limits : public hosted {
 protected:
  static void SetUpTestSuite() {
    start({"--max-connections", "3", "--max-queued-bytes", "262144"});
  }
};

TEST_F(host_limits, answers_503_past_the_connection_limit) {
  unsigned fourth = 0;
  unsigned fourth_later = 0;
  auto task = [&]() -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    ws_client a(ex), b(ex), c(ex), d(ex), e(ex);
    EXPECT_FALSE(co_await a.connect(port(), own_origin(port())));
    EXPECT_FALSE(co_await b.connect(port(), own_origin(port())));
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    co_await d.connect(port(), own_origin(port()));
    fourth = d.refusal().result_int();
    co_await a.close();
    // The place is free once the module has heard on_close.
    EXPECT_EQ(co_await wait_for_connections(port(), 2), 2);
    for (int i = 0; i < 100 && fourth_later != 101; ++i) {
      ws_client f(ex);
      co_await f.connect(port(), own_origin(port()));
      fourth_later = f.refusal().result_int();
      if (fourth_later == 101) {
        co_await f.close();
      } else {
        co_await sleep_for(50ms);
      }
    }
    co_await b.close();
    co_await c.close();
  };
  run_test(task());
  EXPECT_EQ(fourth, 503u);
  EXPECT_EQ(fourth_later, 101u);
}

TEST_F(host_limits, closes_a_connection_whose_unsent_replies_pass_the_limit) {
  // The page sends requests with big replies and reads none of them; its small
  // receive window keeps the replies in the host's queue.
  const std::string big_id(128 * 1024, 'q');
  int sent = 0;
  auto task = [&]() -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port()), "", 4096));
    // Once the host stops reading, a send waits for good; a watcher ends the
    // connection when the host reports the close, or when the sender is done.
    bool sending = true;
    co_await run_clients(2, [&](int role) -> awaitable<void> {
      if (role == 0) {
        for (int i = 0; i < 400 && sending; ++i) {
          if (co_await c.send(request(big_id))) break;
          ++sent;
        }
        sending = false;
        co_return;
      }
      for (int i = 0; i < 1800 && sending; ++i) {
        if (host_->count_in_log("bytes waiting to be sent") > 0) break;
        co_await sleep_for(50ms);
      }
      sending = false;
      c.cut();
    });
  };
  run_test(task(), 120s);
  EXPECT_TRUE(host_->wait_for_log("more than 262144 bytes waiting to be sent", 1, 20s))
      << "after " << sent << " requests\n"
      << host_->log().substr(0, 4000);
  std::printf("[ figures  ] queue limit reached after %d unread replies of 128 KiB\n", sent);
}

class host_shutdown : public hosted {
 protected:
  static void SetUpTestSuite() { start({}); }  // the default web root: the demo
};

TEST_F(host_shutdown, serves_the_demo_page_from_the_default_web_root) {
  http_response page, script;
  auto task = [&]() -> awaitable<void> {
    page = co_await http_request(port(), http::verb::get, "/");
    script = co_await http_request(port(), http::verb::get, "/zelkapp.js");
  };
  run_test(task());
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_NE(page.body().find("zelkapp.js"), std::string::npos);
  expect_not_sniffed_or_framed(page, "the demo page");
  EXPECT_EQ(script.result_int(), 200u);
  EXPECT_EQ(std::string(script[http::field::content_type]), "text/javascript; charset=utf-8");
}

TEST_F(host_shutdown, ctrl_c_closes_every_connection_with_1001) {
  std::vector<int> codes;
  auto task = [&]() -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    std::vector<std::unique_ptr<ws_client>> clients;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<ws_client>(ex));
      EXPECT_FALSE(co_await clients.back()->connect(port(), own_origin(port())));
    }
    std::string reply;
    EXPECT_FALSE(co_await clients[0]->send(request("before")));
    EXPECT_FALSE(co_await clients[0]->receive(reply));
    EXPECT_EQ(cmd_id_of(reply), "before");
    EXPECT_EQ(co_await wait_for_connections(port(), 3), 3);
    host_->interrupt();
    for (auto& c : clients) {
      std::string ignored;
      const beast::error_code ec = co_await c->receive(ignored);
      EXPECT_EQ(ec, websocket::error::closed) << ec.message();
      codes.push_back(c->reason().code);
    }
  };
  run_test(task());
  EXPECT_EQ(codes, (std::vector<int>{1001, 1001, 1001}));
  EXPECT_EQ(host_->stop(), 0) << host_->log();
  EXPECT_EQ(host_->count_in_log("host shutting down (1001)"), 3) << host_->log();
  EXPECT_EQ(host_->count_log_lines("stopped"), 1) << host_->log();
}

TEST(host_start, refuses_to_start_without_its_module) {
  if (host_program::from_environment().linked) GTEST_SKIP() << "the native build loads nothing";
  struct entry {
    std::string module;
    std::string says;
  } cases[] = {
      {"C:\\absent\\mod_websocket_zelkapp.dll", "cannot start: cannot load the module"},
      {"C:\\windows\\system32\\version.dll", "lacks the export _zelkapp_init@0"},
  };
  for (const entry& c : cases) {
    std::string log;
    EXPECT_EQ(host_process::run_to_end({"--port", "0", "--module", c.module}, log), 1) << log;
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
  }
}

// What the host finds at start, on /health and in its banner, for a working
// folder without COM.idl, for one whose COM.idl lists three methods (and a
// line the module cannot call) and for that file in UTF-16, of which the
// module reads nothing: under Wine the count is the module's own.
struct start_case {
  const char* name;
  std::optional<std::string> com_idl;  // none: no file
  bool found;
  int methods;
  const char* problem;  // /health's "com_idl_problem"
  const char* says;     // the banner's COM.idl line holds this
};

const char* const three_methods =
    "[ uuid(5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D), dual ]\n"
    "interface ICert : IDispatch {\n"
    "  HRESULT SOF_GetVersion([out, retval] BSTR* v);\n"
    "  HRESULT SOF_Login([in] BSTR u, [in] BSTR p, [out, retval] VARIANT_BOOL* ok);\n"
    "  HRESULT NoResult([in] BSTR u);\n"
    "  HRESULT SOF_GetPinRetryCount([in] BSTR u, [out, retval] LONG* n);\n"
    "};\n";

// text in UTF-16 LE behind its byte order mark, as Notepad once saved it.
std::string in_utf16le(const std::string& text) {
  std::string wide = "\xFF\xFE";
  for (char c : text) wide += std::string{c, '\0'};
  return wide;
}

const start_case start_cases[] = {
    {"no COM.idl", std::nullopt, false, 0, "missing", "COM.idl: none in "},
    {"a COM.idl of three methods", three_methods, true, 3, "", "COM.idl: 3 method(s) in "},
    {"the same COM.idl in UTF-16", in_utf16le(three_methods), true, 0, "utf-16",
     " is UTF-16; save it as UTF-8 or in the ANSI code page"},
};

TEST(host_start, says_on_health_and_in_its_banner_what_it_found) {
  const bool linked = host_program::from_environment().linked;
  for (const start_case& c : start_cases) {
    SCOPED_TRACE(c.name);
    const web_fixture folder;  // its base is the working folder
    if (c.com_idl) write_file(folder.base / "COM.idl", *c.com_idl);
    host_process host(
        {"--workdir", folder.base.string(), "--allow-origin", "https://app.example.test"});
    Json::Value health;
    Json::Value catalogue;
    net::io_context ioc;
    run(ioc, [&]() -> awaitable<void> {
      health = parse_json((co_await http_request(host.port(), http::verb::get, "/health")).body());
      catalogue = co_await module_catalogue(host.port());
    }());
    const std::string p = std::to_string(host.port());
    EXPECT_EQ(host.stop(), 0) << host.log();
    EXPECT_EQ(health["com_idl_found"], c.found) << health;
    EXPECT_EQ(health["com_idl_methods"], c.methods) << health;
    EXPECT_EQ(health["com_idl_problem"], c.problem) << health;
    ASSERT_TRUE(catalogue.isArray()) << host.log();
    // The module's core linked into the native build reads no COM.idl at start.
    if (!linked) {
      EXPECT_EQ(catalogue.size(), static_cast<unsigned>(c.methods)) << "the module's own count";
    }
    const std::string main_class = host.log_line_of("main class {");
    EXPECT_EQ(health["main_class_registered"].asBool(),
              main_class.find("}: registered") != std::string::npos)
        << main_class;
    if (linked) {
      EXPECT_FALSE(health["main_class_registered"].asBool());
      EXPECT_NE(main_class.find("not registered (this build has no COM)"), std::string::npos)
          << main_class;
    }
    const std::string work = host.log_line_of("working folder: ");
    EXPECT_NE(work.find(folder.base.filename().string()), std::string::npos) << host.log();
    EXPECT_NE(host.log_line_of("COM.idl: ").find(c.says), std::string::npos) << host.log();
    EXPECT_EQ(host.log_line_of("allowed origins: "), "allowed origins: http://127.0.0.1:" + p +
                                                         ", http://localhost:" + p +
                                                         ", https://app.example.test")
        << host.log();
    // The banner comes before the line whose address the pages open.
    EXPECT_LT(host.log().find("allowed origins: "), host.log().find("listening on "));
  }
}

// A second host on the port of a running one says why in words (under Wine,
// the system's own text for the error would be "Unknown error (10048)") and
// stops, and the first one goes on serving.
TEST(host_start, says_when_its_port_is_taken_and_leaves_the_running_host_alone) {
  host_process first(std::vector<std::string>{});
  const std::string p = std::to_string(first.port());
  std::string log;
  EXPECT_EQ(host_process::run_to_end({"--port", p}, log), 1) << log;
  EXPECT_TRUE(
      has_host_log_line(log, "port " + p + " is already in use (is the host already running?)"))
      << log;
  EXPECT_EQ(log.find("Unknown error"), std::string::npos) << log;
  unsigned status = 0;
  net::io_context ioc;
  run(ioc, [&]() -> awaitable<void> {
    status = (co_await http_request(first.port(), http::verb::get, "/health")).result_int();
  }());
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(first.stop(), 0) << first.log();
}

TEST(host_start, refuses_a_settings_file_it_cannot_use) {
  struct bad_file {
    const char* name;
    const char* text;
    const char* says;  // after the file's path
  };
  const bad_file files[] = {
      {"wshost.ini", "[wshost]\nmax-connections = 8\nprot = 8781\n",
       ":3: unknown setting \"prot\""},
      {"wshost.json", "{\n  \"max-connections\": 8,\n  // the demo's port\n  \"port\": 8781\n}\n",
       ":3: not valid JSON: comments are not allowed (column 3)"},
  };
  const web_fixture folder;
  for (const bad_file& f : files) {
    SCOPED_TRACE(f.name);
    const fs::path file = folder.base / f.name;
    write_file(file, f.text);
    std::string log;
    EXPECT_EQ(host_process::run_to_end({"--config", file.string()}, log), 2) << log;
    EXPECT_NE(log.find("wshost: " + file.string() + f.says), std::string::npos) << log;
    EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
  }
}

// A deployment's file in a folder of its own: its relative web root is read
// from there, its limit holds, and the port given on the command line (0)
// wins over the file's.
class host_settings_file : public hosted {
 protected:
  static void SetUpTestSuite() {
    web_ = std::make_unique<web_fixture>();
    write_file(web_->base / "wshost.json",
               "{\n  \"port\": 1,\n  \"web-root\": \"web\",\n  \"max-connections\": 1\n}\n");
    start({"--config", (web_->base / "wshost.json").string()});
  }
  static void TearDownTestSuite() {
    hosted::TearDownTestSuite();
    web_.reset();
  }
  static std::unique_ptr<web_fixture> web_;
};
std::unique_ptr<web_fixture> host_settings_file::web_;

TEST_F(host_settings_file, serves_the_file_s_web_root_within_its_limits) {
  http_response page;
  unsigned second = 0;
  Json::Value health;
  auto task = [&]() -> awaitable<void> {
    health = parse_json((co_await http_request(port(), http::verb::get, "/health")).body());
    page = co_await http_request(port(), http::verb::get, "/");
    auto ex = co_await net::this_coro::executor;
    ws_client a(ex), b(ex);
    EXPECT_FALSE(co_await a.connect(port(), own_origin(port())));
    co_await b.connect(port(), own_origin(port()));
    second = b.refusal().result_int();
    co_await a.close();
  };
  run_test(task());
  EXPECT_NE(port(), 1);
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_NE(page.body().find("<title>root</title>"), std::string::npos) << page.body();
  EXPECT_EQ(second, 503u);
  // Where each setting came from, as /health tells an administrator.
  const Json::Value& sources = health["settings_source"];
  EXPECT_EQ(sources["port"], "command line") << health;
  EXPECT_EQ(sources["web-root"], "file") << health;
  EXPECT_EQ(sources["max-connections"], "file") << health;
  EXPECT_EQ(sources["listen"], "default") << health;
  EXPECT_FALSE(sources.isMember("config")) << health;
  // The tests' host serves their native clients.
  EXPECT_EQ(health["peer_check"], "off") << health;
  EXPECT_EQ(sources["peer-check"], "command line") << health;
}

TEST(host_start, explains_its_settings) {
  std::string log;
  EXPECT_EQ(host_process::run_to_end({"--help"}, log), 0);
  for (const char* name :
       {"--listen", "--port", "--module", "--workdir", "--web-root", "--allow-origin",
        "--peer-check", "--max-message", "--max-connections", "--max-http-connections",
        "--max-queued-bytes", "--workers", "--request-log", "--request-log-size", "--config"})
    EXPECT_NE(log.find(name), std::string::npos) << name;
  EXPECT_EQ(host_process::run_to_end({"--port", "http"}, log), 2);
  EXPECT_NE(log.find("--port takes a whole number"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
