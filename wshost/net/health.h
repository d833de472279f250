// The document GET /health answers: the host's version, whether the module
// loaded and its callback table passed the check, whether COM.idl was found
// and read in the working folder and how many methods it lists, whether the
// main component class is registered (as the host found them at start), the
// number of open WebSocket connections, the module calls running now and how
// long the oldest of them has run, and the request log's lines lost because
// its destination did not keep up. Compact JSON, one object, its
// members in the order of their names.
#ifndef ZELKAPP_WSHOST_NET_HEALTH_H_
#define ZELKAPP_WSHOST_NET_HEALTH_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelkapp {
namespace wshost {

struct health_info {
  std::string version;
  bool module_loaded = false;
  bool table_checked = false;
  bool com_idl_found = false;  // found in the working folder and read
  std::size_t com_idl_methods = 0;
  bool main_class_registered = false;  // always false where there is no COM
  std::size_t connections = 0;
  std::size_t calls_running = 0;
  std::uint64_t longest_call_ms = 0;  // 0 while no call runs
  std::uint64_t request_log_dropped = 0;
};

std::string health_json(const health_info& info);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_HEALTH_H_
