// The preflight answer decides whether a browser lets a page of another site reach the host: a
// CORS or network header for a foreign origin is a hole, a missing one for an allowed origin
// keeps its page out.
#include "wshost/net/preflight.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using zelkapp::testing::case_name;
using header = std::pair<std::string, std::string>;

// Defined before the rows and passed to every case. The entries differ in scheme, host and port,
// so a row can miss an entry by one part alone.
const std::vector<std::string> allowed = {"http://127.0.0.1:8780", "http://localhost:8780",
                                          "https://app.example.com"};

// One preflight request and the whole answer expected for it.
struct preflight_case {
  const char* name;
  std::vector<header> request;  // beside Access-Control-Request-Method: GET
  // Stays true when a header list or a network question is turned down: that drops one header from
  // the answer, not the origin's permission.
  bool allowed;
  std::vector<header> answer;  // every header of the answer, in order
};

// What an allowed origin gets when it asks for nothing more. Defined before preflight_cases, whose
// rows copy it while they are initialized.
const std::vector<header> cors_for_app = {
    {"Access-Control-Allow-Origin", "https://app.example.com"},
    {"Vary", "Origin"},
    {"Access-Control-Allow-Methods", "GET"}};

// Takes base by value, so cors_for_app itself stays as it is for the rows that follow.
std::vector<header> with(std::vector<header> base, const std::vector<header>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// With both networks asked, the request names the local one first but the answer starts with the
// private one: the order is that of the network_questions table. "TRUE" counts since the
// comparison ignores case. "a;b=<c>" fails at the semicolon, and 1025 characters are one more than
// the 1024 allowed, so both lose the Allow-Headers line and keep the rest. The subdomain row
// begins with an allowed origin's full text, so comparing prefixes would wrongly let it in; the
// row with another scheme has an allowed host, but under http instead of https.
const preflight_case preflight_cases[] = {
    {"an added origin", {{"Origin", "https://app.example.com"}}, true, cors_for_app},
    {"an added origin in another case: echoed as sent",
     {{"Origin", "HTTPS://App.Example.com"}},
     true,
     {{"Access-Control-Allow-Origin", "HTTPS://App.Example.com"},
      {"Vary", "Origin"},
      {"Access-Control-Allow-Methods", "GET"}}},
    {"the host's own origin",
     {{"Origin", "http://localhost:8780"}},
     true,
     {{"Access-Control-Allow-Origin", "http://localhost:8780"},
      {"Vary", "Origin"},
      {"Access-Control-Allow-Methods", "GET"}}},
    {"private network asked",
     {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Private-Network", "true"}},
     true,
     with(cors_for_app, {{"Access-Control-Allow-Private-Network", "true"}})},
    {"local network asked",
     {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Local-Network", "true"}},
     true,
     with(cors_for_app, {{"Access-Control-Allow-Local-Network", "true"}})},
    {"both asked",
     {{"Origin", "https://app.example.com"},
      {"Access-Control-Request-Local-Network", "true"},
      {"Access-Control-Request-Private-Network", "TRUE"}},
     true,
     with(cors_for_app, {{"Access-Control-Allow-Private-Network", "true"},
                         {"Access-Control-Allow-Local-Network", "true"}})},
    {"a network question that is not true",
     {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Local-Network", "false"}},
     true,
     cors_for_app},
    {"headers asked",
     {{"Origin", "https://app.example.com"},
      {"Access-Control-Request-Headers", "content-type, x-zelkapp"}},
     true,
     with(cors_for_app, {{"Access-Control-Allow-Headers", "content-type, x-zelkapp"}})},
    {"headers asked with text that is no header name",
     {{"Origin", "https://app.example.com"}, {"Access-Control-Request-Headers", "a;b=<c>"}},
     true,
     cors_for_app},
    {"headers asked past the longest list",
     {{"Origin", "https://app.example.com"},
      {"Access-Control-Request-Headers", std::string(1025, 'x')}},
     true,
     cors_for_app},
    {"a foreign origin asking for the local network",
     {{"Origin", "https://evil.example"},
      {"Access-Control-Request-Local-Network", "true"},
      {"Access-Control-Request-Private-Network", "true"}},
     false,
     {}},
    {"an added origin as a subdomain",
     {{"Origin", "https://app.example.com.evil.example"},
      {"Access-Control-Request-Local-Network", "true"}},
     false,
     {}},
    {"another scheme", {{"Origin", "http://app.example.com"}}, false, {}},
    {"a sandboxed frame",
     {{"Origin", "null"}, {"Access-Control-Request-Local-Network", "true"}},
     false,
     {}},
    {"no Origin", {{"Access-Control-Request-Private-Network", "true"}}, false, {}},
};

class answer_preflight_test : public ::testing::TestWithParam<preflight_case> {};

TEST_P(answer_preflight_test, answers_allowed_origins_only) {
  const preflight_case& c = GetParam();
  boost::beast::http::fields request;
  // Sent as a browser would send it; answer_preflight does not read it and answers GET whatever is
  // asked.
  request.set("Access-Control-Request-Method", "GET");
  // Beast matches names given as text to its field constants without regard to case, so the Origin
  // inserted here is the one answer_preflight looks up by http::field::origin.
  for (const header& h : c.request) request.insert(h.first, h.second);
  const preflight_answer answer = answer_preflight(request, allowed);
  EXPECT_EQ(answer.allowed, c.allowed);
  // Compares count, order and exact spelling, so a header too many fails as well as one missing.
  // For a refused origin the expected list is empty, which shows that answer_preflight returns
  // before it adds anything.
  EXPECT_EQ(answer.headers, c.answer);
}

INSTANTIATE_TEST_SUITE_P(cases, answer_preflight_test, ::testing::ValuesIn(preflight_cases),
                         case_name<preflight_case>);

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
