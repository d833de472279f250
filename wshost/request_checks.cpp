#include "wshost/request_checks.h"

#include <cctype>

namespace zelkapp {
namespace wshost {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const char* const loopback_names[] = {"127.0.0.1", "localhost", "[::1]"};

}  // namespace

bool host_header_allowed(std::string_view host, unsigned short port) {
  const std::string with_port = ":" + std::to_string(port);
  for (const char* name : loopback_names) {
    if (equal_ignoring_case(host, std::string(name) + with_port)) return true;
    if (port == 80 && equal_ignoring_case(host, name)) return true;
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
    if (equal_ignoring_case(origin, a)) return true;
  }
  return false;
}

}  // namespace wshost
}  // namespace zelkapp
