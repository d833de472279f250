/*
 * Chooses a listening port by trying a range in rising order through the caller's bind function,
 * and puts the outcome into words. port_range_of cuts the range to valid ports, choose_port walks
 * it and records the ports passed over and the last error, and the two text functions turn that
 * record into the failure message or the banner's line.
 */
#include "wshost/net/port_range.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "wshost/net/socket_error.h"

namespace zelkapp {
namespace wshost {

port_range port_range_of(unsigned short port, unsigned ports) {
  if (port == 0) return {0, 1};
  // Port 65530 leaves room for 6, so asking for 10 gives 6; asking for 0 gives 1.
  const unsigned room = 65535u - port + 1;
  return {port, std::clamp(ports, 1u, room)};
}

bool port_taken(const boost::system::error_code& ec) {
  return ec == boost::asio::error::address_in_use || ec == boost::asio::error::access_denied;
}

port_choice choose_port(const port_range& range, const bind_attempt& bind) {
  port_choice choice;
  for (unsigned i = 0; i < range.count; ++i) {
    const auto port = static_cast<unsigned short>(range.first + i);
    const boost::system::error_code ec = bind(port);
    if (!ec) {
      // error and error_port may still hold those of a taken port passed over earlier, so success
      // shows in port, not in an empty error.
      choice.port = port;
      return choice;
    }
    choice.error = ec;
    choice.error_port = port;
    // The port is left out of taken here, since another program holding it was not the reason.
    if (!port_taken(ec)) return choice;
    choice.taken.push_back(port);
  }
  return choice;
}

std::string port_choice_error(const port_range& range, const port_choice& choice,
                              const boost::asio::ip::address& address) {
  if (range.count == 1 || !port_taken(choice.error)) {
    return listen_error_text(boost::asio::ip::tcp::endpoint(address, choice.error_port),
                             choice.error);
  }
  return "ports " + std::to_string(range.first) + " to " + std::to_string(range.last()) +
         " are all in use (is a host already running on each, one for each user logged on? "
         "a larger --ports gives room for more)";
}

std::string port_range_line(const port_range& range, unsigned short listening,
                            const std::vector<unsigned short>& taken) {
  if (range.first == 0)
    return "ports: any free port (port = 0): listening on " + std::to_string(listening);
  std::string line = "ports: " + std::to_string(range.first);
  if (range.count > 1) line += " to " + std::to_string(range.last());
  line += " (ports = " + std::to_string(range.count) + "): listening on " +
          std::to_string(listening) + "; taken:";
  if (taken.empty()) return line + " none";
  for (std::size_t i = 0; i < taken.size(); ++i)
    line += (i == 0 ? " " : ", ") + std::to_string(taken[i]);
  return line;
}

}  // namespace wshost
}  // namespace zelkapp
