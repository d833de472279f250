// Job: socket errors as the host shows them in its log.
// Owner: none; plain functions.
// Threads: any; stateless.
#ifndef ZELKAPP_WSHOST_NET_SOCKET_ERROR_H_
#define ZELKAPP_WSHOST_NET_SOCKET_ERROR_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <string>

namespace zelkapp {
namespace wshost {

// By name, from one table of the errors a local server meets (an address in use, access denied, a
// reset connection, a full descriptor table, ...), whatever text the system has for them (under
// Wine it has none: "Unknown error (10048)"), and by number when neither the table nor the system
// knows the error:
// "address already in use (WSAEADDRINUSE)", natively "(EADDRINUSE)"; an error
// of the system outside the table as the system says it, or "error N" when
// it has no text for it; any other error (Beast's, Asio's own) as its
// category says it.
std::string socket_error_text(const boost::system::error_code& ec);

// Why the host cannot listen on endpoint: for a port that is taken, exactly
// "port N is already in use (is the host already running?)".
std::string listen_error_text(const boost::asio::ip::tcp::endpoint& endpoint,
                              const boost::system::error_code& ec);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_SOCKET_ERROR_H_
