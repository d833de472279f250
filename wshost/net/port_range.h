// Job: which port of the --port/--ports range the host listens on, and what it says of the rest.
// Owner: none; pure functions over a bind attempt the caller gives.
// Threads: the caller's; no state.
#ifndef ZELKAPP_WSHOST_NET_PORT_RANGE_H_
#define ZELKAPP_WSHOST_NET_PORT_RANGE_H_

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

// Each user of a machine shared by several (a terminal server, fast user
// switching) runs a host of their own on the one loopback address, so each
// host takes the first port of a range that no other has taken.
// The ports first .. first+count-1, never past 65535. First 0 (any free port)
// is a range of one.
struct port_range {
  unsigned short first = 0;
  unsigned count = 1;
  unsigned short last() const { return static_cast<unsigned short>(first + count - 1); }
};
port_range port_range_of(unsigned short port, unsigned ports);

// Tries to bind (and listen on) one port; an empty error when it did.
using bind_attempt = std::function<boost::system::error_code(unsigned short port)>;

struct port_choice {
  std::optional<unsigned short> port;  // empty: none of the range could be had
  // Ports passed over because another program holds them, in order.
  std::vector<unsigned short> taken;
  // Without a port: the last bind's error and its port.
  boost::system::error_code error;
  unsigned short error_port = 0;
};

// A port counts as taken when it is in use, or refused as another program's
// exclusive port or one the system keeps back (both "access denied" on
// Windows); the next port may be free. Any other error (an address the machine
// lacks) would come again on every port, so it ends the search.
bool port_taken(const boost::system::error_code& ec);

// Binds the range's ports in order until one is had.
port_choice choose_port(const port_range& range, const bind_attempt& bind);

// Why the host cannot listen, for a choice without a port: for a range of
// one, exactly what a single port has always said (listen_error_text); for a
// range whose every port is taken, "ports 8780 to 8789 are all in use ...".
std::string port_choice_error(const port_range& range, const port_choice& choice,
                              const boost::asio::ip::address& address);

// The banner's line: "ports: 8780 to 8789 (ports = 10): listening on 8782;
// taken: 8780, 8781", "... taken: none", or for port 0 "ports: any free port
// (port = 0): listening on 50211".
std::string port_range_line(const port_range& range, unsigned short listening,
                            const std::vector<unsigned short>& taken);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_PORT_RANGE_H_
