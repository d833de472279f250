#include "wshost/net/cors.h"

#include <boost/beast/core/string.hpp>

#include "wshost/net/request_checks.h"

namespace zelkapp {
namespace wshost {

namespace http = boost::beast::http;

namespace {

// The one list of the endings of the client's files.
constexpr std::string_view client_file_endings[] = {".js", ".mjs", ".d.ts"};

bool ends_with_ignoring_case(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  return boost::beast::iequals(text.substr(text.size() - end.size()), end);
}

}  // namespace

void add_health_cors(std::string_view origin, const std::vector<std::string>& allowed,
                     http::fields& answer) {
  if (!origin_allowed(origin, allowed)) return;
  // The browser compares the header with the origin it sent, byte for byte.
  answer.set(http::field::access_control_allow_origin, origin);
  answer.set(http::field::vary, "Origin");
}

bool file_for_other_origins(std::string_view file_name) {
  for (const std::string_view end : client_file_endings) {
    // A name that is its ending alone (".js") is a hidden file, not a script.
    if (file_name.size() > end.size() && ends_with_ignoring_case(file_name, end)) return true;
  }
  return false;
}

}  // namespace wshost
}  // namespace zelkapp
