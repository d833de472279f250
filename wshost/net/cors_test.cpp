// A page may read /health from its script only when the answer names its
// origin: an allowed page must, to find its user's host among the ports, and
// no other page may learn what the host runs.
#include "wshost/net/cors.h"

#include <gtest/gtest.h>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using zelkapp::testing::case_name;
namespace http = boost::beast::http;

struct cors_case {
  const char* name;
  const char* origin;
  const char* allow_origin;  // null: no header
};

const cors_case cors_cases[] = {
    {"the host's own", "http://127.0.0.1:8780", "http://127.0.0.1:8780"},
    {"localhost", "http://localhost:8780", "http://localhost:8780"},
    {"an allowed site", "https://app.example.com", "https://app.example.com"},
    {"an allowed site named as the page sent it", "https://App.Example.com",
     "https://App.Example.com"},
    {"a foreign site", "https://evil.example", nullptr},
    {"another port's own origin", "http://127.0.0.1:8781", nullptr},
    {"an allowed site's subdomain", "https://app.example.com.evil.example", nullptr},
    {"a sandboxed frame", "null", nullptr},
    {"no origin", "", nullptr},
};

class health_cors : public ::testing::TestWithParam<cors_case> {};

TEST_P(health_cors, names_allowed_origins_only) {
  const cors_case& c = GetParam();
  const std::vector<std::string> allowed{"http://127.0.0.1:8780", "http://localhost:8780",
                                         "https://app.example.com"};
  http::fields answer;
  add_health_cors(c.origin, allowed, answer);
  if (c.allow_origin == nullptr) {
    EXPECT_EQ(answer.count(http::field::access_control_allow_origin), 0u);
    EXPECT_EQ(answer.count(http::field::vary), 0u);
    return;
  }
  EXPECT_EQ(answer[http::field::access_control_allow_origin], c.allow_origin);
  EXPECT_EQ(answer[http::field::vary], "Origin");
}

INSTANTIATE_TEST_SUITE_P(cases, health_cors, ::testing::ValuesIn(cors_cases), case_name<cors_case>);

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
