// Socket errors reach the log by name on every system, also under Wine,
// whose own text for them is "Unknown error (N)"; a port that is taken is
// said in the words a user acts on.
#include "wshost/net/socket_error.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace net = boost::asio;
using zelkapp::testing::case_name;

// One row of the table test. The wording in text is expected on each platform, while the symbol
// depends on the build, because the same Asio constant holds a Windows code there and an errno
// value elsewhere.
struct named_case {
  const char* name;
  boost::system::error_code ec;
  const char* text;
  const char* windows_symbol;
  const char* posix_symbol;
};

// Asio names no constant for it.
const boost::system::error_code address_not_available(
#ifdef _WIN32
    WSAEADDRNOTAVAIL,
#else
    EADDRNOTAVAIL,
#endif
    boost::system::system_category());

// The rows take their codes from constants, not literal numbers, so each row follows the
// platform's own numbering. address_not_available has to stay defined above this array: objects at
// namespace scope are initialised in order of definition, and its row copies the value.
const named_case named_cases[] = {
    {"address in use", net::error::address_in_use, "address already in use", "WSAEADDRINUSE",
     "EADDRINUSE"},
    {"access denied", net::error::access_denied, "access denied", "WSAEACCES", "EACCES"},
    {"address not available", address_not_available, "address not available", "WSAEADDRNOTAVAIL",
     "EADDRNOTAVAIL"},
    {"connection reset", net::error::connection_reset, "connection reset by the peer",
     "WSAECONNRESET", "ECONNRESET"},
    {"connection aborted", net::error::connection_aborted, "connection aborted", "WSAECONNABORTED",
     "ECONNABORTED"},
    {"too many open files", net::error::no_descriptors, "too many open files", "WSAEMFILE",
     "EMFILE"},
    {"network down", net::error::network_down, "network is down", "WSAENETDOWN", "ENETDOWN"},
    {"no buffer space", net::error::no_buffer_space, "no buffer space available", "WSAENOBUFS",
     "ENOBUFS"},
    {"timed out", net::error::timed_out, "timed out", "WSAETIMEDOUT", "ETIMEDOUT"},
    {"operation aborted", net::error::operation_aborted, "operation aborted",
     "ERROR_OPERATION_ABORTED", "ECANCELED"},
};

class socket_error_name : public ::testing::TestWithParam<named_case> {};

TEST_P(socket_error_name, is_given_by_the_table) {
  const named_case& c = GetParam();
#ifdef _WIN32
  const std::string symbol = c.windows_symbol;
#else
  const std::string symbol = c.posix_symbol;
#endif
  // The whole string must match, so a row for a timeout expects "timed out (ETIMEDOUT)" natively
  // and "timed out (WSAETIMEDOUT)" on Windows.
  EXPECT_EQ(socket_error_text(c.ec), std::string(c.text) + " (" + symbol + ")");
}

INSTANTIATE_TEST_SUITE_P(cases, socket_error_name, ::testing::ValuesIn(named_cases),
                         case_name<named_case>);

TEST(socket_error_text, falls_back_to_the_system_s_text_and_then_to_the_number) {
  // The code is in the system category but has no text there. The exact match below also rules out
  // passing on a system placeholder such as "Unknown error 12345".
  const boost::system::error_code unknown(12345, boost::system::system_category());
  EXPECT_EQ(socket_error_text(unknown), "error 12345");
  // Outside the table the system's own text stays, where it has one.
  const boost::system::error_code not_found(2, boost::system::system_category());
  // Code 2 means a file that was not found on both Windows and POSIX. Searching backwards from
  // position 0 makes rfind a test for a prefix, so the check is left out where the system has only
  // its placeholder.
  if (not_found.message().rfind("Unknown error", 0) != 0) {
    EXPECT_EQ(socket_error_text(not_found), not_found.message());
  }
  // These two errors belong to Beast's and Asio's own categories, where a number means something
  // else than in the system's.
  const boost::system::error_code closed = boost::beast::websocket::error::closed;
  EXPECT_EQ(socket_error_text(closed), closed.message());
  const boost::system::error_code eof = net::error::eof;
  EXPECT_EQ(socket_error_text(eof), eof.message());
}

TEST(listen_error_text, says_that_the_port_is_taken_in_the_user_s_words) {
  const net::ip::tcp::endpoint loopback(net::ip::make_address("127.0.0.1"), 8780);
  const net::ip::tcp::endpoint v6(net::ip::make_address("::1"), 9000);
  EXPECT_EQ(listen_error_text(loopback, net::error::address_in_use),
            "port 8780 is already in use (is the host already running?)");
  EXPECT_EQ(listen_error_text(v6, net::error::address_in_use),
            "port 9000 is already in use (is the host already running?)");
#ifdef _WIN32
  const char* denied = "WSAEACCES";
#else
  const char* denied = "EACCES";
#endif
  // Other errors keep the full endpoint in front of the text from socket_error_text. The brackets
  // keep the colons of an IPv6 address apart from the one before the port.
  EXPECT_EQ(listen_error_text(v6, net::error::access_denied),
            std::string("cannot listen on [::1]:9000: access denied (") + denied + ")");
}

// The real thing: a second socket on a port that one already listens on.
TEST(listen_error_text, names_what_binding_a_taken_port_reports) {
  net::io_context ioc;
  // Port 0 lets the system pick a free port, so the test needs no fixed one. This constructor
  // opens, binds and listens at once, and the port stays taken while first lives.
  net::ip::tcp::acceptor first(ioc, net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  net::ip::tcp::acceptor second(ioc);
  const net::ip::tcp::endpoint taken = first.local_endpoint();
  boost::system::error_code ec;
  second.open(taken.protocol(), ec);
  // Each step runs only after the one before succeeded, so ec keeps the first failure, whether
  // bind or listen reports it.
  if (!ec) second.bind(taken, ec);
  if (!ec) second.listen(net::socket_base::max_listen_connections, ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(listen_error_text(taken, ec), "port " + std::to_string(taken.port()) +
                                              " is already in use (is the host already running?)");
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
