// A browser's preflight as the host answers it over a real socket: pages of the origins it allows
// (its own, and those of --allow-origin) get the CORS and network headers they ask for, any other
// origin none of them, and the host keeps serving after either.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/testing/case_name.h"
#include "wshost/e2e/client.h"
#include "wshost/e2e/hosted.h"

namespace zelkapp {
namespace e2e {
namespace {

using zelkapp::testing::case_name;

using header = std::pair<std::string, std::string>;

// Every header of CORS or of the network questions that an answer may carry.
const char* const cors_headers[] = {
    "Access-Control-Allow-Origin",        "Access-Control-Allow-Methods",
    "Access-Control-Allow-Headers",       "Access-Control-Allow-Private-Network",
    "Access-Control-Allow-Local-Network",
};

struct preflight_case {
  const char* name;
  const char* origin;  // "PORT" stands for the host's port
  std::vector<header> asked;
  unsigned status;
  std::vector<header> expected;  // the CORS headers of the answer; every other must be missing
};

const preflight_case preflight_cases[] = {
    {"the host's own page",
     "http://127.0.0.1:PORT",
     {},
     204,
     {{"Access-Control-Allow-Origin", "http://127.0.0.1:PORT"},
      {"Access-Control-Allow-Methods", "GET"}}},
    {"an added origin asking for the private network",
     "https://app.example.com",
     {{"Access-Control-Request-Private-Network", "true"}},
     204,
     {{"Access-Control-Allow-Origin", "https://app.example.com"},
      {"Access-Control-Allow-Methods", "GET"},
      {"Access-Control-Allow-Private-Network", "true"}}},
    {"an added origin asking for the local network and headers",
     "https://app.example.com",
     {{"Access-Control-Request-Local-Network", "true"},
      {"Access-Control-Request-Headers", "content-type"}},
     204,
     {{"Access-Control-Allow-Origin", "https://app.example.com"},
      {"Access-Control-Allow-Methods", "GET"},
      {"Access-Control-Allow-Headers", "content-type"},
      {"Access-Control-Allow-Local-Network", "true"}}},
    {"a foreign origin asking for both",
     "https://evil.example",
     {{"Access-Control-Request-Private-Network", "true"},
      {"Access-Control-Request-Local-Network", "true"}},
     403,
     {}},
    {"the host's page on another port", "http://127.0.0.1:1", {}, 403, {}},
    {"no origin", "", {{"Access-Control-Request-Local-Network", "true"}}, 403, {}},
};

std::string with_port(std::string text, unsigned short port) {
  const auto at = text.find("PORT");
  if (at != std::string::npos) text.replace(at, 4, std::to_string(port));
  return text;
}

class host_preflight : public hosted, public ::testing::WithParamInterface<preflight_case> {
 protected:
  static void SetUpTestSuite() { start({"--allow-origin", "https://app.example.com"}); }
};

TEST_P(host_preflight, answers_allowed_origins_only) {
  const preflight_case& c = GetParam();
  http::request<http::empty_body> req{http::verb::options, "/", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port()));
  req.set(http::field::connection, "close");
  req.set(http::field::access_control_request_method, "GET");
  if (*c.origin) req.set(http::field::origin, with_port(c.origin, port()));
  for (const header& h : c.asked) req.set(h.first, h.second);
  const int refused_before = host_->count_in_log("refused a preflight");
  http_response res;
  http_response health;
  auto task = [&]() -> awaitable<void> {
    res = co_await send_request(port(), req);
    health = co_await http_request(port(), http::verb::get, "/health");
  };
  run_test(task());
  EXPECT_EQ(res.result_int(), c.status) << res;
  for (const char* name : cors_headers) {
    std::string want;
    for (const header& h : c.expected)
      if (h.first == name) want = with_port(h.second, port());
    EXPECT_EQ(std::string(res[name]), want) << name << " in\n" << res;
  }
  EXPECT_EQ(std::string(res[http::field::vary]), c.status == 204 ? "Origin" : "") << res;
  if (c.status == 403) {
    EXPECT_TRUE(host_->wait_for_log("refused a preflight", refused_before + 1, 20s))
        << host_->log();
  } else {
    EXPECT_EQ(host_->count_in_log("refused a preflight"), refused_before) << host_->log();
  }
  EXPECT_EQ(health.result_int(), 200u) << health;
}

INSTANTIATE_TEST_SUITE_P(cases, host_preflight, ::testing::ValuesIn(preflight_cases),
                         case_name<preflight_case>);

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
