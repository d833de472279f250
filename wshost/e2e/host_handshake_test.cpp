// What the host refuses before a page reaches the module, seen from outside:
// opening handshakes whose key is not 16 bytes in base64, requests that give
// Host or Origin twice, --listen addresses other machines could reach, and a
// loopback address other than 127.0.0.1, whose own names the host must follow.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/case_name.h"
#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"
#include "wshost/e2e/hosted.h"

namespace zelkapp {
namespace e2e {
namespace {

using net::awaitable;
using zelkapp::testing::case_name;

using header = std::pair<http::field, std::string>;

const std::string good_key = "dGhlIHNhbXBsZSBub25jZQ==";  // 16 bytes

// text with every "PORT" replaced by the port.
std::string with_port(std::string text, unsigned short port) {
  for (std::string::size_type at = text.find("PORT"); at != std::string::npos;
       at = text.find("PORT", at))
    text.replace(at, 4, std::to_string(port));
  return text;
}

// GET / with the headers given, each as its own line; an upgrade to WebSocket
// version 13 when upgrade is set.
http::request<http::empty_body> request_with(bool upgrade, const std::vector<header>& headers,
                                             unsigned short port) {
  http::request<http::empty_body> req{http::verb::get, upgrade ? "/" : "/health", 11};
  if (upgrade) {
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_version, "13");
  } else {
    req.set(http::field::connection, "close");
  }
  for (const header& h : headers) req.insert(h.first, with_port(h.second, port));
  return req;
}

struct handshake_case {
  const char* name;
  bool upgrade;
  std::vector<std::string> keys;  // a Sec-WebSocket-Key line for each
  // Beside one Host of 127.0.0.1:PORT and one Origin of http://127.0.0.1:PORT.
  std::vector<header> extra;
  unsigned status;
  const char* logged;  // text in the host's log line for a refusal
};

const handshake_case handshake_cases[] = {
    {"a key of 16 bytes", true, {good_key}, {}, 101, ""},
    {"a key of 12 bytes", true, {"AAAAAAAAAAAAAAAA"}, {}, 400, "is not 16 bytes in base64"},
    {"a key of 20 bytes", true, {"AAAAAAAAAAAAAAAAAAAAAAAAAAA="}, {}, 400, "is not 16 bytes"},
    {"24 characters without padding are 18 bytes",
     true,
     {"AAAAAAAAAAAAAAAAAAAAAAAA"},
     {},
     400,
     "is not 16 bytes"},
    {"24 characters with one = are 17 bytes",
     true,
     {"AAAAAAAAAAAAAAAAAAAAAAA="},
     {},
     400,
     "is not 16 bytes"},
    {"a key not in base64", true, {"!!!!!!!!!!!!!!!!!!!!!!=="}, {}, 400, "is not 16 bytes"},
    {"a key with == in the middle", true, {"AAAAAAAAAA==AAAAAAAAAA=="}, {}, 400, "is not 16 bytes"},
    {"a key with bits past its 16 bytes",
     true,
     {"AAAAAAAAAAAAAAAAAAAAAB=="},
     {},
     400,
     "is not 16 bytes"},
    {"no key", true, {}, {}, 400, "is not 16 bytes"},
    {"the key twice", true, {good_key, good_key}, {}, 400, "2 Sec-WebSocket-Key headers"},
    {"Origin twice",
     true,
     {good_key},
     {{http::field::origin, "http://127.0.0.1:PORT"}},
     400,
     "2 Origin headers"},
    {"Origin twice, the second foreign",
     true,
     {good_key},
     {{http::field::origin, "https://evil.example"}},
     400,
     "2 Origin headers"},
    {"Host twice",
     true,
     {good_key},
     {{http::field::host, "127.0.0.1:PORT"}},
     400,
     "2 Host headers"},
    {"Host twice, the second foreign",
     true,
     {good_key},
     {{http::field::host, "evil.example"}},
     400,
     "2 Host headers"},
    {"a plain request", false, {}, {}, 200, ""},
    {"a plain request with Host twice",
     false,
     {},
     {{http::field::host, "evil.example:PORT"}},
     400,
     "2 Host headers"},
    {"a plain request with Origin twice",
     false,
     {},
     {{http::field::origin, "https://evil.example"}},
     400,
     "2 Origin headers"},
};

class host_handshake : public hosted, public ::testing::WithParamInterface<handshake_case> {
 protected:
  static void SetUpTestSuite() { start({}); }
};

TEST_P(host_handshake, answers_only_a_readable_handshake) {
  const handshake_case& c = GetParam();
  std::vector<header> headers = {{http::field::host, "127.0.0.1:PORT"},
                                 {http::field::origin, "http://127.0.0.1:PORT"}};
  for (const std::string& key : c.keys) headers.push_back({http::field::sec_websocket_key, key});
  headers.insert(headers.end(), c.extra.begin(), c.extra.end());
  const int opened_before = host_->count_in_log("opened #");
  const int logged_before = c.status >= 400 ? host_->count_in_log(c.logged) : 0;
  http_response res;
  auto task = [&]() -> awaitable<void> {
    res = co_await send_request(port(), request_with(c.upgrade, headers, port()));
  };
  run_test(task());
  EXPECT_EQ(res.result_int(), c.status) << res;
  if (c.status == 101) {
    EXPECT_TRUE(host_->wait_for_log("opened #", opened_before + 1, 20s)) << host_->log();
    return;
  }
  if (c.status == 400) {
    EXPECT_EQ(std::string(res[http::field::content_type]), "text/plain; charset=utf-8");
    EXPECT_FALSE(res.keep_alive());
    EXPECT_TRUE(host_->wait_for_log(c.logged, logged_before + 1, 20s))
        << "no \"" << c.logged << "\" in\n"
        << host_->log();
  }
  // No connection was opened for the module, so it heard no on_open.
  EXPECT_EQ(host_->count_in_log("opened #"), opened_before) << host_->log();
}

INSTANTIATE_TEST_SUITE_P(cases, host_handshake, ::testing::ValuesIn(handshake_cases),
                         case_name<handshake_case>);

struct refused_address_case {
  const char* name;
  const char* address;
};

const refused_address_case refused_address_cases[] = {
    {"every IPv4 interface", "0.0.0.0"},
    {"a local network address", "192.168.1.10"},
    {"every IPv6 interface", "::"},
    {"a name", "localhost"},
    // Windows' own address reader takes both; the host must not.
    {"a loopback address with a port", "127.0.0.1:8780"},
    {"the IPv6 loopback in brackets", "[::1]"},
};

class host_listen_refusal : public ::testing::TestWithParam<refused_address_case> {};

TEST_P(host_listen_refusal, stops_with_status_2_and_says_why) {
  const refused_address_case& c = GetParam();
  std::string log;
  EXPECT_EQ(host_process::run_to_end({"--port", "0", "--listen", c.address}, log), 2) << log;
  EXPECT_NE(log.find("wshost: --listen takes a loopback address such as 127.0.0.1 or ::1, not \"" +
                     std::string(c.address) + "\": the Origin and Host checks are headers"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(cases, host_listen_refusal, ::testing::ValuesIn(refused_address_cases),
                         case_name<refused_address_case>);

struct loopback_case {
  const char* name;
  const char* address;  // as given to --listen
  const char* host;     // as a URL names it
  bool localhost;       // whether localhost stands for it
};

const loopback_case loopback_cases[] = {
    {"another IPv4 loopback address", "127.0.0.2", "127.0.0.2", false},
    {"the IPv6 loopback address", "::1", "[::1]", true},
};

bool can_listen_on(const std::string& address) {
  net::io_context ioc;
  net::ip::tcp::acceptor acceptor(ioc);
  const net::ip::tcp::endpoint at(net::ip::make_address(address), 0);
  boost::system::error_code ec;
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.bind(at, ec);
  return !ec;
}

class host_listen : public ::testing::TestWithParam<loopback_case> {};

TEST_P(host_listen, names_itself_after_its_loopback_address) {
  const loopback_case& c = GetParam();
  if (!can_listen_on(c.address)) GTEST_SKIP() << "this machine cannot listen on " << c.address;
  host_process host({"--listen", c.address});
  const unsigned short port = host.port();
  const std::string own = std::string(c.host) + ":PORT";
  EXPECT_NE(host.log().find(with_port("listening on http://" + own + "/", port)), std::string::npos)
      << host.log();
  struct entry {
    std::string host;
    std::string origin;  // empty: a plain GET /health
    unsigned status;
  };
  const unsigned if_localhost = c.localhost ? 200 : 403;
  const std::vector<entry> requests = {
      {own, "", 200},
      {"localhost:PORT", "", if_localhost},
      {"127.0.0.1:PORT", "", 403},
      {own, "http://" + own, 101},
      {own, "http://localhost:PORT", c.localhost ? 101u : 403u},
      {own, "http://127.0.0.1:PORT", 403},
      {"127.0.0.1:PORT", "http://127.0.0.1:PORT", 403},
  };
  std::vector<unsigned> statuses;
  net::io_context ioc;
  auto task = [&]() -> awaitable<void> {
    for (const entry& e : requests) {
      std::vector<header> headers = {{http::field::host, e.host}};
      if (!e.origin.empty()) {
        headers.push_back({http::field::origin, e.origin});
        headers.push_back({http::field::sec_websocket_key, good_key});
      }
      const http_response res =
          co_await send_request(port, request_with(!e.origin.empty(), headers, port), c.address);
      statuses.push_back(res.result_int());
    }
  };
  run(ioc, task());
  ASSERT_EQ(statuses.size(), requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(statuses[i], requests[i].status)
        << "Host " << requests[i].host << ", Origin \"" << requests[i].origin << "\"";
  }
  EXPECT_EQ(host.stop(), 0) << host.log();
  EXPECT_EQ(host.count_in_log("closed #"), host.count_in_log("opened #")) << host.log();
}

INSTANTIATE_TEST_SUITE_P(cases, host_listen, ::testing::ValuesIn(loopback_cases),
                         case_name<loopback_case>);

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
