// The host of each user takes the first free port of its range: the test holds
// ports with listeners of its own (another user's host, to the host) and reads
// which port the host took from /health and its banner. /health names the
// page's origin for allowed origins only, which the browser client needs to
// find its user's host among the ports.
#include <json/json.h>

#include <boost/asio/ip/tcp.hpp>
#include <random>

#include "wshost/e2e/hosted.h"

namespace zelkapp {
namespace e2e {
namespace {

using tcp = net::ip::tcp;

// count consecutive ports of 127.0.0.1, each held by a listener that never
// accepts, below the ephemeral ports the system hands out (from 32768 on Linux).
class held_ports {
 public:
  explicit held_ports(unsigned count) {
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<unsigned> base(20000, 32000);
    for (int attempt = 0; attempt < 50 && listeners_.size() < count; ++attempt) {
      listeners_.clear();
      first_ = static_cast<unsigned short>(base(pick));
      for (unsigned i = 0; i < count; ++i) {
        if (!hold(static_cast<unsigned short>(first_ + i))) break;
      }
    }
    if (listeners_.size() < count) throw std::runtime_error("no free ports to hold");
  }
  unsigned short first() const { return first_; }
  std::string port_text(unsigned i) const { return std::to_string(first_ + i); }
  // Lets the port first+i go, for the host to take.
  void release(unsigned i) { listeners_.at(i).close(); }

 private:
  bool hold(unsigned short port) {
    tcp::acceptor a(ioc_);
    boost::system::error_code ec;
    a.open(tcp::v4(), ec);
    if (!ec) a.bind(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    if (!ec) a.listen(8, ec);
    if (ec) return false;
    listeners_.push_back(std::move(a));
    return true;
  }

  net::io_context ioc_;
  std::vector<tcp::acceptor> listeners_;
  unsigned short first_ = 0;
};

Json::Value health_of(unsigned short port) {
  net::io_context ioc;
  Json::Value health;
  run(ioc, [&]() -> awaitable<void> {
    health = parse_json((co_await http_request(port, http::verb::get, "/health")).body());
  }());
  return health;
}

TEST(host_ports, takes_the_first_free_port_of_its_range_and_names_the_taken_ones) {
  held_ports held(4);
  held.release(2);  // the host's; the last one, held, is never tried
  host_process host({"--port", held.port_text(0), "--ports", "4"});
  const auto p = [&](unsigned i) { return held.port_text(i); };
  ASSERT_EQ(host.port(), held.first() + 2) << host.log();
  const Json::Value health = health_of(host.port());
  EXPECT_EQ(host.stop(), 0) << host.log();
  EXPECT_EQ(health["port"].asUInt(), held.first() + 2u) << health;
  EXPECT_EQ(health["ports"], parse_json("{\"first\":" + p(0) + ",\"count\":4,\"taken\":[" + p(0) +
                                        "," + p(1) + "]}"))
      << health;
  EXPECT_EQ(host.log_line_of("ports: "), "ports: " + p(0) + " to " + p(3) +
                                             " (ports = 4): listening on " + p(2) +
                                             "; taken: " + p(0) + ", " + p(1))
      << host.log();
  EXPECT_LT(host.log().find("ports: "), host.log().find("listening on http"));
  // The default request log is named for the port taken, so two users' hosts
  // never share one.
  EXPECT_TRUE(has_host_log_line(host.log(), "request log: ")) << host.log();
}

TEST(host_ports, stops_naming_the_range_when_every_port_is_taken) {
  held_ports held(3);
  std::string log;
  EXPECT_EQ(host_process::run_to_end({"--port", held.port_text(0), "--ports", "3"}, log), 1) << log;
  EXPECT_NE(log.find("ports " + held.port_text(0) + " to " + held.port_text(2) + " are all in use"),
            std::string::npos)
      << log;
}

TEST(host_ports, port_0_takes_any_free_port_whatever_the_count) {
  host_process host({"--ports", "5"});  // the launcher gives --port 0
  const Json::Value health = health_of(host.port());
  EXPECT_EQ(host.stop(), 0) << host.log();
  EXPECT_EQ(health["port"].asUInt(), host.port()) << health;
  EXPECT_EQ(health["ports"], parse_json("{\"first\":0,\"count\":1,\"taken\":[]}")) << health;
  EXPECT_EQ(host.log_line_of("ports: "),
            "ports: any free port (port = 0): listening on " + std::to_string(host.port()));
}

class health_cors_e2e : public hosted {
 protected:
  static void SetUpTestSuite() { start({"--allow-origin", "https://app.example.com"}); }
};

struct cors_e2e_case {
  const char* name;
  const char* origin;  // PORT: the host's; empty: no Origin header
  bool named;          // answered with the origin in Access-Control-Allow-Origin
};

const cors_e2e_case cors_e2e_cases[] = {
    {"own", "http://127.0.0.1:PORT", true},
    {"own by localhost", "http://localhost:PORT", true},
    {"allowed", "https://app.example.com", true},
    {"foreign", "https://evil.example", false},
    {"none", "", false},
};

TEST_F(health_cors_e2e, names_the_origin_of_allowed_pages_only) {
  for (const cors_e2e_case& c : cors_e2e_cases) {
    SCOPED_TRACE(c.name);
    std::string origin = c.origin;
    const std::string::size_type at = origin.find("PORT");
    if (at != std::string::npos) origin.replace(at, 4, std::to_string(port()));
    http_response res;
    run_test([&]() -> awaitable<void> {
      http::request<http::empty_body> req{http::verb::get, "/health", 11};
      req.set(http::field::host, "127.0.0.1:" + std::to_string(port()));
      req.set(http::field::connection, "close");
      if (!origin.empty()) req.set(http::field::origin, origin);
      res = co_await send_request(port(), std::move(req));
    }());
    // The answer is the same document either way; only a foreign page's script cannot read it.
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(parse_json(res.body())["port"].asUInt(), port()) << res.body();
    if (c.named) {
      EXPECT_EQ(res[http::field::access_control_allow_origin], origin) << res;
      EXPECT_EQ(res[http::field::vary], "Origin") << res;
    } else {
      EXPECT_EQ(res.count(http::field::access_control_allow_origin), 0u) << res;
      EXPECT_EQ(res.count(http::field::vary), 0u) << res;
    }
  }
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
