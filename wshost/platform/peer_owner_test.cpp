// The owner of a real loopback connection, looked up in the system's table: a client of this very
// process, once it has sent, is this process's user in its session, by either address family;
// a connection that is not there has no owner.
#include "wshost/platform/peer_owner.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/testing/case_name.h"

// After the socket headers that Boost.Asio takes first.
#include <windows.h>

namespace zelkapp {
namespace wshost {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using zelkapp::testing::case_name;

struct loopback_case {
  const char* name;
  const char* listen;   // the host's address
  const char* connect;  // the client's
  bool dual_stack;      // the client's socket is IPv6 taking IPv4 too
  bool ipv6_row;        // the client's row is in the IPv6 table
};

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

const loopback_case loopback_cases[] = {
    {"IPv4", "127.0.0.1", "127.0.0.1", false, false},
    {"IPv6", "::1", "::1", false, true},
    {"a dual-stack client of an IPv4 host", "127.0.0.1", "::ffff:127.0.0.1", true, true},
};

class owner_of_a_connection : public ::testing::TestWithParam<loopback_case> {};

TEST_P(owner_of_a_connection, is_this_process_once_the_client_has_sent) {
  const loopback_case& c = GetParam();
  net::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address(c.listen), 0));
  tcp::socket client(ioc);
  boost::system::error_code ec;
  client.open(c.dual_stack ? tcp::v6() : acceptor.local_endpoint().protocol());
  if (c.dual_stack) client.set_option(net::ip::v6_only(false));
  client.connect(tcp::endpoint(net::ip::make_address(c.connect), acceptor.local_endpoint().port()),
                 ec);
  ASSERT_FALSE(ec) << ec.message();
  tcp::socket served = acceptor.accept();
  net::write(client, net::buffer("GET / HTTP/1.1\r\n\r\n", 18));
  char first[4];
  net::read(served, net::buffer(first));

  const process_identity own = own_identity();
  ASSERT_FALSE(own.sid.empty());
  EXPECT_EQ(own.sid.rfind("S-1-", 0), 0u) << own.sid;
  const peer_owner owner = find_peer_owner(served.remote_endpoint(), served.local_endpoint());
  // Wine 8 finds the row of an IPv6 socket but names process 0 as its owner, which the host then
  // refuses: the test sees the row found, which a wrong address or table would not give.
  if (under_wine() && c.ipv6_row && owner.result == peer_owner::outcome::owner_zero) return;
  ASSERT_EQ(owner.result, peer_owner::outcome::found) << owner.detail;
  EXPECT_EQ(owner.identity.sid, own.sid);
  EXPECT_EQ(owner.identity.session, own.session);

  // The same ends once the client is gone: no row, or the row of a closing socket whose owner is
  // still this process; never another's.
  const tcp::endpoint remote = served.remote_endpoint();
  const tcp::endpoint local = served.local_endpoint();
  client.close();
  served.close();
  const peer_owner gone = find_peer_owner(remote, local);
  if (gone.result == peer_owner::outcome::found) {
    EXPECT_EQ(gone.identity.sid, own.sid);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, owner_of_a_connection, ::testing::ValuesIn(loopback_cases),
                         case_name<loopback_case>);

TEST(owner_of_a_connection, is_not_found_for_ends_that_no_connection_has) {
  const tcp::endpoint nowhere(net::ip::make_address("127.0.0.1"), 1);
  const peer_owner owner = find_peer_owner(nowhere, nowhere);
  EXPECT_EQ(owner.result, peer_owner::outcome::lookup_failed);
  EXPECT_FALSE(owner.detail.empty());
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
