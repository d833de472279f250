/*
 * Words socket errors for people to read, with the system's own symbol beside the text, as in
 * "timed out (ETIMEDOUT)". A table fixed at build time maps the platform's codes to that wording,
 * and codes it lacks fall back to the library's message or the bare number. The wording for a
 * failed listen adds the endpoint and relies on the same lookup, except for a port in use. Nothing
 * here changes after the build, so calls need no order.
 */
#include "wshost/net/socket_error.h"

#include <boost/asio/error.hpp>
#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace zelkapp {
namespace wshost {
namespace {

struct named_error {
  int code;
  const char* symbol;
  const char* text;
};

// Each row gives the Windows Sockets code and the POSIX one; the build keeps
// the column of its system.
#ifdef _WIN32
#define ZELK_SOCKET_ERROR(windows, posix, text) \
  { windows, #windows, text }
#else
// #posix keeps the argument as spelled, giving "EMFILE", while the plain posix expands to its
// number. The windows argument is dropped, so its names need not exist on this system.
#define ZELK_SOCKET_ERROR(windows, posix, text) \
  { posix, #posix, text }
#endif

const named_error named_errors[] = {
    ZELK_SOCKET_ERROR(WSAEADDRINUSE, EADDRINUSE, "address already in use"),
    ZELK_SOCKET_ERROR(WSAEACCES, EACCES, "access denied"),
    ZELK_SOCKET_ERROR(WSAEADDRNOTAVAIL, EADDRNOTAVAIL, "address not available"),
    ZELK_SOCKET_ERROR(WSAEAFNOSUPPORT, EAFNOSUPPORT, "address family not supported"),
    ZELK_SOCKET_ERROR(WSAECONNRESET, ECONNRESET, "connection reset by the peer"),
    ZELK_SOCKET_ERROR(WSAECONNABORTED, ECONNABORTED, "connection aborted"),
    ZELK_SOCKET_ERROR(WSAECONNREFUSED, ECONNREFUSED, "connection refused"),
    ZELK_SOCKET_ERROR(WSAENOTCONN, ENOTCONN, "not connected"),
    ZELK_SOCKET_ERROR(WSAESHUTDOWN, EPIPE, "the connection was shut down"),
    ZELK_SOCKET_ERROR(WSAETIMEDOUT, ETIMEDOUT, "timed out"),
    ZELK_SOCKET_ERROR(WSAEMFILE, EMFILE, "too many open files"),
    ZELK_SOCKET_ERROR(WSAENOBUFS, ENOBUFS, "no buffer space available"),
    ZELK_SOCKET_ERROR(WSAENETDOWN, ENETDOWN, "network is down"),
    ZELK_SOCKET_ERROR(WSAENETUNREACH, ENETUNREACH, "network unreachable"),
    ZELK_SOCKET_ERROR(WSAENETRESET, ENETRESET, "connection dropped by a network reset"),
    ZELK_SOCKET_ERROR(WSAEHOSTUNREACH, EHOSTUNREACH, "host unreachable"),
    ZELK_SOCKET_ERROR(WSAEINTR, EINTR, "interrupted"),
    ZELK_SOCKET_ERROR(WSAEINVAL, EINVAL, "invalid argument"),
#ifdef _WIN32
    // What overlapped socket operations report on Windows.
    {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED", "operation aborted"},
    {ERROR_NETNAME_DELETED, "ERROR_NETNAME_DELETED", "connection reset by the peer"},
    {ERROR_CONNECTION_ABORTED, "ERROR_CONNECTION_ABORTED", "connection aborted"},
    {WSANOTINITIALISED, "WSANOTINITIALISED", "Windows Sockets not started"},
#else
    {ENFILE, "ENFILE", "too many open files in the system"},
    {ECANCELED, "ECANCELED", "operation aborted"},
#endif
};

#undef ZELK_SOCKET_ERROR

// The table's numbers mean something only in these categories. Asio numbers its own errors, such
// as end of file, separately, and a lookup by value alone could give them the text of an unrelated
// system error.
bool from_the_system(const boost::system::error_code& ec) {
  return ec.category() == boost::system::system_category() ||
         ec.category() == boost::system::generic_category();
}

}  // namespace

std::string socket_error_text(const boost::system::error_code& ec) {
  if (!from_the_system(ec)) return ec.message();
  for (const named_error& e : named_errors) {
    if (e.code == ec.value()) return std::string(e.text) + " (" + e.symbol + ")";
  }
  const std::string message = ec.message();
  // rfind with position 0 tests only the start of the message. A text such as "Unknown error 9999"
  // is thus replaced by "error 9999".
  if (message.empty() || message.rfind("Unknown error", 0) == 0) {
    return "error " + std::to_string(ec.value());
  }
  return message;
}

std::string listen_error_text(const boost::asio::ip::tcp::endpoint& endpoint,
                              const boost::system::error_code& ec) {
  const std::string port = std::to_string(endpoint.port());
  // Returns before the address is used, so this message names the port alone.
  if (ec == boost::asio::error::address_in_use) {
    return "port " + port + " is already in use (is the host already running?)";
  }
  const boost::asio::ip::address& a = endpoint.address();
  // Brackets keep the colons of an IPv6 address apart from the one before the port, as in
  // "[::1]:8780".
  const std::string address = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return "cannot listen on " + address + ":" + port + ": " + socket_error_text(ec);
}

}  // namespace wshost
}  // namespace zelkapp
