#include "wshost/request_checks.h"

#include <boost/beast/core/string.hpp>

namespace zelkapp {
namespace wshost {
namespace {

using boost::beast::iequals;

const char* const loopback_names[] = {"127.0.0.1", "localhost", "[::1]"};

}  // namespace

bool host_header_allowed(std::string_view host, unsigned short port) {
  const std::string with_port = ":" + std::to_string(port);
  for (const char* name : loopback_names) {
    if (iequals(host, std::string(name) + with_port)) return true;
    if (port == 80 && iequals(host, name)) return true;
  }
  return false;
}

std::vector<std::string> own_origins(unsigned short port) {
  std::vector<std::string> origins;
  for (const char* name : loopback_names)
    origins.push_back(std::string("http://") + name + ":" + std::to_string(port));
  return origins;
}

bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed) {
  if (origin.empty()) return false;
  for (const std::string& a : allowed) {
    if (iequals(origin, a)) return true;
  }
  return false;
}

}  // namespace wshost
}  // namespace zelkapp
