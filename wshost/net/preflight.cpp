#include "wshost/net/preflight.h"

#include <boost/beast/core/string.hpp>
#include <string_view>

#include "wshost/net/request_checks.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace http = boost::beast::http;

// The one table of the network questions a preflight may ask and the answer to each.
struct network_question {
  const char* asked;
  const char* answer;
};
constexpr network_question network_questions[] = {
    // Chromium's Private Network Access, which its local network access replaced.
    {"Access-Control-Request-Private-Network", "Access-Control-Allow-Private-Network"},
    {"Access-Control-Request-Local-Network", "Access-Control-Allow-Local-Network"},
};

// Longer lists of header names than any page of this host sends are no request to echo.
constexpr std::size_t longest_header_list = 1024;

// A list of header names as RFC 9110 writes them: tokens, commas and blanks. Anything else is not
// echoed back, so no line break or other text of the request reaches the answer.
bool header_list_sensible(std::string_view list) {
  if (list.empty() || list.size() > longest_header_list) return false;
  constexpr std::string_view token_marks = "!#$%&'*+-.^_`|~";
  for (const char c : list) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && token_marks.find(c) == std::string_view::npos && c != ',' && c != ' ' &&
        c != '\t')
      return false;
  }
  return true;
}

}  // namespace

preflight_answer answer_preflight(const http::fields& request,
                                  const std::vector<std::string>& allowed_origins) {
  preflight_answer answer;
  const std::string_view origin = request[http::field::origin];
  if (!origin_allowed(origin, allowed_origins)) return answer;
  answer.allowed = true;
  answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  answer.headers.emplace_back("Vary", "Origin");
  answer.headers.emplace_back("Access-Control-Allow-Methods", "GET");
  const std::string_view asked_headers = request[http::field::access_control_request_headers];
  if (header_list_sensible(asked_headers))
    answer.headers.emplace_back("Access-Control-Allow-Headers", std::string(asked_headers));
  for (const network_question& q : network_questions) {
    if (boost::beast::iequals(request[q.asked], "true"))
      answer.headers.emplace_back(q.answer, "true");
  }
  return answer;
}

}  // namespace wshost
}  // namespace zelkapp
