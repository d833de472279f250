// Job: the checks every request passes before the host acts on it.
// Owner: none; pure functions (the caller owns the allow-list).
// Threads: any; no state.
#ifndef ZELKAPP_WSHOST_NET_REQUEST_CHECKS_H_
#define ZELKAPP_WSHOST_NET_REQUEST_CHECKS_H_

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelkapp {
namespace wshost {

// The Host header must name the loopback address the host listens on, with its port (against DNS
// rebinding).
// The listening address as a URL names it ("127.0.0.1:PORT", "[::1]:PORT"),
// or "localhost:PORT" when the address is 127.0.0.1 or ::1, which that name
// stands for (any case; without the port only when it is 80).
bool host_header_allowed(std::string_view host, const boost::asio::ip::address& listening,
                         unsigned short port);

// The origins of pages the host serves itself: http://127.0.0.1:PORT and
// http://localhost:PORT when it listens on 127.0.0.1; http://[::1]:PORT and
// http://localhost:PORT on ::1; only the address on any other.
std::vector<std::string> own_origins(const boost::asio::ip::address& listening,
                                     unsigned short port);

// A WebSocket upgrade must come from an allowed origin: any site the user visits could otherwise
// drive the certificate component.
// Exact match, ignoring ASCII case, against the allow-list; no Origin header
// (empty) is not on any list.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed);

// Host and Origin must each come once, so that no later reader sees another value than the check
// did.
// The first of Host, Origin and Sec-WebSocket-Key that the request carries
// more than once (the parser keeps every copy), with its count; an empty name
// when none is repeated.
struct repeated_field {
  std::string name;
  std::size_t count = 0;
};
repeated_field find_repeated_field(const boost::beast::http::fields& fields);

// A WebSocket upgrade must carry a key of 16 bytes.
// 24 characters of the base64 alphabet ending in "==", the encoding of exactly
// 16 bytes (the unused bits of the last character zero). The parser itself
// asks no more than a length of at most 24.
bool websocket_key_valid(std::string_view key);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_REQUEST_CHECKS_H_
