// Several users' hosts share the loopback: each must take a port of the range
// that no other holds, pass over the taken ones and name them, and stop with a
// clear reason when the range is full. A fake bind stands for the sockets; the
// end-to-end suite holds real ports.
#include "wshost/net/port_range.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <set>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using zelkapp::testing::case_name;
namespace error = boost::asio::error;

// One search: the range asked for, how the fake bind answers on each port, and what choose_port
// must return and must have tried.
struct choice_case {
  const char* name;
  unsigned short port;
  unsigned ports;
  // Ports a bind finds in use, and one whose bind fails otherwise.
  std::set<unsigned short> in_use;
  // Refused with access_denied, which port_taken treats like a port in use, so the search goes on.
  std::set<unsigned short> denied;
  std::set<unsigned short> unavailable;
  // Empty when no port is to be had. For port 0 it is 0, the number handed to bind, not the port a
  // system would pick.
  std::optional<unsigned short> chosen;
  std::vector<unsigned short> taken;
  // Every port bind was called with, in order; it shows where the search stopped as well as what
  // it found.
  std::vector<unsigned short> tried;
};

// In the gap row 8781 is chosen and 8782, though in use, is neither tried nor listed. In the row
// where another error ends the search, 8781 fails with an error that is not "taken", so 8782 is
// never tried and taken holds 8780 alone. From 65534 there is room for 2 ports, so a count of 10
// yields two tries and no wrap round to port 0.
const choice_case choice_cases[] = {
    {"the first is free", 8780, 10, {}, {}, {}, 8780, {}, {8780}},
    {"some are taken", 8780, 10, {8780, 8781}, {}, {}, 8782, {8780, 8781}, {8780, 8781, 8782}},
    {"a gap is not filled", 8780, 4, {8780, 8782}, {}, {}, 8781, {8780}, {8780, 8781}},
    {"an exclusive or reserved port counts as taken",
     8780,
     3,
     {8780},
     {8781},
     {},
     8782,
     {8780, 8781},
     {8780, 8781, 8782}},
    {"all are taken",
     8780,
     3,
     {8780, 8781, 8782},
     {},
     {},
     std::nullopt,
     {8780, 8781, 8782},
     {8780, 8781, 8782}},
    {"one port, taken", 8780, 1, {8780}, {}, {}, std::nullopt, {8780}, {8780}},
    {"port 0 ignores the count", 0, 10, {}, {}, {}, 0, {}, {0}},
    {"another error ends the search",
     8780,
     10,
     {8780},
     {},
     {8781},
     std::nullopt,
     {8780},
     {8780, 8781}},
    {"the range stops at 65535",
     65534,
     10,
     {65534, 65535},
     {},
     {},
     std::nullopt,
     {65534, 65535},
     {65534, 65535}},
};

class choose_port_case : public ::testing::TestWithParam<choice_case> {};

TEST_P(choose_port_case, takes_the_first_free_port) {
  const choice_case& c = GetParam();
  std::vector<unsigned short> tried;
  // The range goes through port_range_of, so the rows check its limits together with the search.
  const port_choice choice = choose_port(port_range_of(c.port, c.ports), [&](unsigned short p) {
    tried.push_back(p);
    if (c.in_use.count(p)) return boost::system::error_code(error::address_in_use);
    if (c.denied.count(p)) return boost::system::error_code(error::access_denied);
    if (c.unavailable.count(p)) return boost::system::error_code(error::network_unreachable);
    // A port in none of the three sets binds, and an empty error code is how bind says so.
    return boost::system::error_code();
  });
  EXPECT_EQ(choice.port, c.chosen);
  EXPECT_EQ(choice.taken, c.taken);
  EXPECT_EQ(tried, c.tried);
  if (!c.chosen) {
    // The error reported must belong to the last port tried. It is checked just for rows without a
    // port, because after a success error_port may still name a port passed over on the way.
    EXPECT_EQ(choice.error_port, c.tried.back());
  }
}

INSTANTIATE_TEST_SUITE_P(cases, choose_port_case, ::testing::ValuesIn(choice_cases),
                         case_name<choice_case>);

TEST(port_choice_error, names_the_range_or_the_one_port) {
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  // Filled in by hand as choose_port would leave it after a full range: each port in taken, and
  // the last one's error kept.
  port_choice full;
  full.taken = {8780, 8781, 8782};
  full.error = error::address_in_use;
  full.error_port = 8782;
  EXPECT_EQ(port_choice_error(port_range_of(8780, 3), full, loopback),
            "ports 8780 to 8782 are all in use (is a host already running on each, one for each "
            "user logged on? a larger --ports gives room for more)");
  // One port says what it always said, which scripts and the installers' tests look for.
  port_choice one;
  one.taken = {8780};
  one.error = error::address_in_use;
  one.error_port = 8780;
  EXPECT_EQ(port_choice_error(port_range_of(8780, 1), one, loopback),
            "port 8780 is already in use (is the host already running?)");
  // A range of ten, but the error is not one port_taken accepts, so the message has to name the
  // single port that failed, 8781, and not claim that the range is in use.
  port_choice other;
  other.taken = {8780};
  other.error = error::network_unreachable;
  other.error_port = 8781;
  // rfind with position 0 can match at the very start alone, so this tests a prefix; what follows
  // the colon is left open.
  EXPECT_EQ(port_choice_error(port_range_of(8780, 10), other, loopback)
                .rfind("cannot listen on 127.0.0.1:8781: ", 0),
            0u);
}

TEST(port_range_line, says_the_range_the_port_and_the_taken_ones) {
  EXPECT_EQ(port_range_line(port_range_of(8780, 10), 8782, {8780, 8781}),
            "ports: 8780 to 8789 (ports = 10): listening on 8782; taken: 8780, 8781");
  EXPECT_EQ(port_range_line(port_range_of(8780, 1), 8780, {}),
            "ports: 8780 (ports = 1): listening on 8780; taken: none");
  // The count of 10 must not show: port_range_of makes port 0 a range of one, and the line names
  // the port really listened on.
  EXPECT_EQ(port_range_line(port_range_of(0, 10), 50211, {}),
            "ports: any free port (port = 0): listening on 50211");
  // The line gives the count after the cut, 6 for 65530 to 65535, not the 10 asked for.
  EXPECT_EQ(port_range_line(port_range_of(65530, 10), 65530, {}),
            "ports: 65530 to 65535 (ports = 6): listening on 65530; taken: none");
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
