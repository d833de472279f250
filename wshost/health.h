// The document GET /health answers: the host's version, whether the module
// loaded and its callback table passed the check, and the number of open
// WebSocket connections. Compact JSON, one object.
#ifndef ZELKAPP_WSHOST_HEALTH_H_
#define ZELKAPP_WSHOST_HEALTH_H_

#include <cstddef>
#include <string>

namespace zelkapp {
namespace wshost {

struct health_info {
  std::string version;
  bool module_loaded = false;
  bool table_checked = false;
  std::size_t connections = 0;
};

std::string health_json(const health_info& info);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_HEALTH_H_
