// The Host and Origin checks decide who may drive the component: a wrong
// accept here is a hole, a wrong refusal breaks the demo page.
#include "wshost/net/request_checks.h"

#include <gtest/gtest.h>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using zelkapp::testing::case_name;
namespace http = boost::beast::http;

// The one-argument make_address throws on malformed text, so a mistyped row fails its test instead
// of checking some other address.
boost::asio::ip::address address(const char* text) { return boost::asio::ip::make_address(text); }

struct host_case {
  const char* name;
  const char* listening;
  const char* host;
  unsigned short port;
  bool allowed;
};

const host_case host_cases[] = {
    {"the address", "127.0.0.1", "127.0.0.1:8780", 8780, true},
    {"localhost", "127.0.0.1", "localhost:8780", 8780, true},
    {"localhost in any case", "127.0.0.1", "LocalHost:8780", 8780, true},
    {"the IPv6 loopback when listening on IPv4", "127.0.0.1", "[::1]:8780", 8780, false},
    {"another port: another server's pages", "127.0.0.1", "127.0.0.1:8781", 8780, false},
    {"no port", "127.0.0.1", "127.0.0.1", 8780, false},
    {"no port on port 80", "127.0.0.1", "127.0.0.1", 80, true},
    {"localhost without a port on port 80", "127.0.0.1", "localhost", 80, true},
    {"DNS rebinding", "127.0.0.1", "evil.example:8780", 8780, false},
    {"localhost as a subdomain", "127.0.0.1", "localhost.evil.example:8780", 8780, false},
    {"the address as a subdomain", "127.0.0.1", "127.0.0.1.nip.io:8780", 8780, false},
    {"a trailing space", "127.0.0.1", "127.0.0.1:8780 ", 8780, false},
    {"a leading zero in the port", "127.0.0.1", "127.0.0.1:08780", 8780, false},
    {"empty", "127.0.0.1", "", 8780, false},
    {"the IPv6 loopback", "::1", "[::1]:8780", 8780, true},
    {"localhost on IPv6", "::1", "localhost:8780", 8780, true},
    {"the IPv4 loopback when listening on IPv6", "::1", "127.0.0.1:8780", 8780, false},
    {"the IPv6 loopback without brackets", "::1", "::1:8780", 8780, false},
    {"the IPv6 loopback without a port on port 80", "::1", "[::1]", 80, true},
    {"another IPv4 loopback address", "127.0.0.2", "127.0.0.2:8780", 8780, true},
    {"localhost does not name 127.0.0.2", "127.0.0.2", "localhost:8780", 8780, false},
    {"127.0.0.1 is not 127.0.0.2", "127.0.0.2", "127.0.0.1:8780", 8780, false},
};

// Holds no state; it ties the row type to the suite name that TEST_P and the instantiation below
// must both use.
class host_header_allowed_test : public ::testing::TestWithParam<host_case> {};

TEST_P(host_header_allowed_test, accepts_only_the_listening_names_with_the_port) {
  const host_case& c = GetParam();
  EXPECT_EQ(host_header_allowed(c.host, address(c.listening), c.port), c.allowed);
}

// GoogleTest needs a distinct name for each instance in a suite, so no two rows may get the same
// one from case_name.
INSTANTIATE_TEST_SUITE_P(cases, host_header_allowed_test, ::testing::ValuesIn(host_cases),
                         case_name<host_case>);

struct origin_case {
  const char* name;
  const char* origin;
  bool allowed;
};

// "null" is ordinary text to the check and is refused because no list entry equals it. The
// subdomain row begins with an entire allowed origin, so it would pass if the comparison were by
// prefix.
const origin_case origin_cases[] = {
    {"the address", "http://127.0.0.1:8780", true},
    {"localhost", "http://localhost:8780", true},
    {"the IPv6 loopback, where the host does not listen", "http://[::1]:8780", false},
    {"an added origin in another case", "HTTPS://APP.EXAMPLE.COM", true},
    {"an added origin", "https://app.example.com", true},
    {"another scheme is another origin", "http://app.example.com", false},
    {"an added origin as a subdomain", "https://app.example.com.evil.example", false},
    {"a foreign origin", "https://evil.example", false},
    {"another port", "http://127.0.0.1:8781", false},
    {"sandboxed frames and files", "null", false},
    {"no Origin header", "", false},
};

class origin_allowed_test : public ::testing::TestWithParam<origin_case> {};

TEST_P(origin_allowed_test, matches_whole_origins_only) {
  const origin_case& c = GetParam();
  std::vector<std::string> allowed = own_origins(address("127.0.0.1"), 8780);
  allowed.push_back("https://app.example.com");
  EXPECT_EQ(origin_allowed(c.origin, allowed), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(cases, origin_allowed_test, ::testing::ValuesIn(origin_cases),
                         case_name<origin_case>);

struct own_origins_case {
  const char* name;
  const char* listening;
  // The full expected result in order, since vectors compare position by position: the address
  // first, then localhost if it applies.
  std::vector<std::string> origins;
};

const own_origins_case own_origins_cases[] = {
    {"IPv4 loopback", "127.0.0.1", {"http://127.0.0.1:1234", "http://localhost:1234"}},
    {"IPv6 loopback", "::1", {"http://[::1]:1234", "http://localhost:1234"}},
    {"another IPv4 loopback address", "127.0.0.2", {"http://127.0.0.2:1234"}},
};

class own_origins_test : public ::testing::TestWithParam<own_origins_case> {};

// Port 1234 is fixed here and must agree with the port spelled in the rows.
TEST_P(own_origins_test, follow_the_listening_address) {
  const own_origins_case& c = GetParam();
  EXPECT_EQ(own_origins(address(c.listening), 1234), c.origins);
}

INSTANTIATE_TEST_SUITE_P(cases, own_origins_test, ::testing::ValuesIn(own_origins_cases),
                         case_name<own_origins_case>);

struct repeated_case {
  const char* name;
  // A list of pairs, not a map, so that a row can give the same header more than once and in a
  // chosen order.
  std::vector<std::pair<http::field, const char*>> fields;
  const char* repeated;  // empty: none
  std::size_t count;
};

// Copies are counted by name, wherever they stand: in the Origin row a Host lies between the first
// and second copies and the count is still 3. Equal values count as a repeat too. Accept is not
// among the three headers looked at, so its two copies report nothing.
const repeated_case repeated_cases[] = {
    {"each once",
     {{http::field::host, "a"}, {http::field::origin, "b"}, {http::field::sec_websocket_key, "c"}},
     "",
     0},
    {"none", {}, "", 0},
    {"Host twice", {{http::field::host, "a"}, {http::field::host, "b"}}, "Host", 2},
    {"Host twice with the same value",
     {{http::field::host, "a"}, {http::field::host, "a"}},
     "Host",
     2},
    {"Origin three times",
     {{http::field::origin, "a"},
      {http::field::host, "h"},
      {http::field::origin, "b"},
      {http::field::origin, "c"}},
     "Origin",
     3},
    {"the key twice",
     {{http::field::sec_websocket_key, "a"}, {http::field::sec_websocket_key, "b"}},
     "Sec-WebSocket-Key",
     2},
    {"other headers may repeat", {{http::field::accept, "a"}, {http::field::accept, "b"}}, "", 0},
};

class find_repeated_field_test : public ::testing::TestWithParam<repeated_case> {};

TEST_P(find_repeated_field_test, names_a_header_that_must_come_once) {
  const repeated_case& c = GetParam();
  http::fields fields;
  // insert adds another copy when the name is already present; set would replace the earlier one,
  // and no row could then produce a repeat.
  for (const auto& [field, value] : c.fields) fields.insert(field, value);
  const repeated_field found = find_repeated_field(fields);
  EXPECT_EQ(found.name, c.repeated);
  EXPECT_EQ(found.count, c.count);
}

INSTANTIATE_TEST_SUITE_P(cases, find_repeated_field_test, ::testing::ValuesIn(repeated_cases),
                         case_name<repeated_case>);

struct key_case {
  const char* name;
  const char* key;
  bool valid;
};

// 22 characters carry 132 bits and 16 bytes need 128, so the last four bits must be zero. A is 0
// and B is 1 in base64, so the row ending in "B==" decodes to the same 16 bytes as the all-A key
// but is encoded again with "A==" and refused. With "==" in the middle, length and ending pass,
// but decoding stops after 10 characters instead of 22.
const key_case key_cases[] = {
    {"16 bytes", "dGhlIHNhbXBsZSBub25jZQ==", true},
    {"16 zero bytes", "AAAAAAAAAAAAAAAAAAAAAA==", true},
    {"16 bytes using + and /", "+/+/+/+/+/+/+/+/+/+/+w==", true},
    {"empty", "", false},
    {"12 bytes", "AAAAAAAAAAAAAAAA", false},
    {"15 bytes", "AAAAAAAAAAAAAAAAAAAA", false},
    {"17 bytes with one =", "AAAAAAAAAAAAAAAAAAAAAAA=", false},
    {"18 bytes without padding", "AAAAAAAAAAAAAAAAAAAAAAAA", false},
    {"20 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", false},
    {"16 bytes and a space", "dGhlIHNhbXBsZSBub25jZQ== ", false},
    {"a character outside the alphabet", "dGhlIHNhbXBsZSBub25jZ!==", false},
    {"URL-safe base64", "-_-_-_-_-_-_-_-_-_-_-w==", false},
    {"== in the middle", "AAAAAAAAAA==AAAAAAAAAA==", false},
    {"three = at the end", "AAAAAAAAAAAAAAAAAAAAA===", false},
    {"bits past the 16th byte", "AAAAAAAAAAAAAAAAAAAAAB==", false},
    {"a space inside", "AAAAAAAAAAA AAAAAAAAAA==", false},
};

class websocket_key_valid_test : public ::testing::TestWithParam<key_case> {};

// The key's length runs to the terminating null, so the row with a space after "==" has 25
// characters and is refused on length before any decoding.
TEST_P(websocket_key_valid_test, accepts_only_16_bytes_in_base64) {
  const key_case& c = GetParam();
  EXPECT_EQ(websocket_key_valid(c.key), c.valid);
}

// ValuesIn takes the whole array, so a new row in key_cases becomes a test without any change
// here.
INSTANTIATE_TEST_SUITE_P(cases, websocket_key_valid_test, ::testing::ValuesIn(key_cases),
                         case_name<key_case>);

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
