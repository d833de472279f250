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

// The client's files are what a page of another allowed origin loads from the host.
struct file_case {
  const char* name;
  const char* file_name;
  bool shared;
};

const file_case file_cases[] = {
    {"the client", "zelkapp.js", true},
    {"its types", "zelkapp.d.ts", true},
    {"a bundle", "zelkapp.iife.js", true},
    {"a module", "client.mjs", true},
    {"upper case", "ZELKAPP.JS", true},
    {"the demo page", "index.html", false},
    {"a style", "demo.css", false},
    {"an icon", "favicon.svg", false},
    {"a plain ts file", "tool.ts", false},
    {"a json file", "package.json", false},
    {"js not at the end", "zelkapp.js.map", false},
    {"the ending alone", ".js", false},
    {"no name", "", false},
};

class client_file : public ::testing::TestWithParam<file_case> {};

TEST_P(client_file, is_shared_with_other_origins_when_it_is_the_client_s) {
  EXPECT_EQ(file_for_other_origins(GetParam().file_name), GetParam().shared);
}

INSTANTIATE_TEST_SUITE_P(cases, client_file, ::testing::ValuesIn(file_cases), case_name<file_case>);

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
