// Job: the document GET /health answers: compact JSON, its members in the order of their names.
// Owner: the caller owns the figures.
// Threads: any; a pure function, no lock.
#ifndef ZELKAPP_WSHOST_NET_HEALTH_H_
#define ZELKAPP_WSHOST_NET_HEALTH_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

// What the host found at start, then what it sees now.
struct health_info {
  std::string version;
  bool module_loaded = false;
  bool table_checked = false;  // the module's callback table passed the check
  bool com_idl_found = false;  // found in the working folder and read
  std::size_t com_idl_methods = 0;
  // What keeps pages from its methods, in a word ("utf-16", ...); empty when nothing does.
  std::string com_idl_problem;
  bool main_class_registered = false;  // always false where there is no COM
  std::size_t connections = 0;         // open WebSocket connections
  std::size_t calls_running = 0;       // module calls running now
  std::uint64_t longest_call_ms = 0;   // how long the oldest has run; 0 while none runs
  // Lines the request log lost because its destination did not keep up.
  std::uint64_t request_log_dropped = 0;
  // Lines the host's own log lost because its destination did not keep up.
  std::uint64_t host_log_dropped = 0;
  // Where each setting came from ("default", "file", "command line", "user
  // policy", "machine policy"), by its name in a settings file.
  std::map<std::string, std::string> settings_source;
  // The port the host listens on, and the range it took it from (--port,
  // --ports) with the ports of it found taken at start.
  unsigned short port = 0;
  unsigned short ports_first = 0;
  unsigned ports_count = 1;
  std::vector<unsigned short> ports_taken;
  // Who may connect: "same-user" or "off" (the setting peer-check).
  std::string peer_check;
};

std::string health_json(const health_info& info);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_HEALTH_H_
