#include "wshost/net/cors.h"

#include "wshost/net/request_checks.h"

namespace zelkapp {
namespace wshost {

namespace http = boost::beast::http;

void add_health_cors(std::string_view origin, const std::vector<std::string>& allowed,
                     http::fields& answer) {
  if (!origin_allowed(origin, allowed)) return;
  // The browser compares the header with the origin it sent, byte for byte.
  answer.set(http::field::access_control_allow_origin, origin);
  answer.set(http::field::vary, "Origin");
}

}  // namespace wshost
}  // namespace zelkapp
