// The checks every request passes before the host acts on it: the Host header
// must name this machine's loopback with the host's port (against DNS
// rebinding), and a WebSocket upgrade must come from an allowed origin (any
// site the user visits could otherwise drive the certificate component).
// Pure functions; the caller owns the allow-list.
#ifndef ZELKAPP_WSHOST_REQUEST_CHECKS_H_
#define ZELKAPP_WSHOST_REQUEST_CHECKS_H_

#include <string>
#include <string_view>
#include <vector>

namespace zelkapp {
namespace wshost {

// "127.0.0.1:PORT", "localhost:PORT" or "[::1]:PORT" (any case; without the
// port only when it is 80).
bool host_header_allowed(std::string_view host, unsigned short port);

// The origins of pages the host serves itself: http://127.0.0.1:PORT,
// http://localhost:PORT and http://[::1]:PORT.
std::vector<std::string> own_origins(unsigned short port);

// Exact match, ignoring ASCII case, against the allow-list; no Origin header
// (empty) is not on any list.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_REQUEST_CHECKS_H_
