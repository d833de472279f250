// The defaults are the safe ones, every setting reaches its field, and text the
// host cannot use stops it with a reason instead of running with a guess.
#include "wshost/config/settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using zelkapp::testing::case_name;

// Parsing no arguments at all must succeed, and a default changed in the settings has to be
// changed here too.
TEST(parse_settings, defaults_are_loopback_and_bounded) {
  host_settings s;
  std::string error;
  ASSERT_TRUE(parse_settings({}, s, error)) << error;
  EXPECT_EQ(s.listen_address, "127.0.0.1");
  EXPECT_EQ(s.port, 8780);
  EXPECT_EQ(s.ports, 1u);  // one port: the per-user installer's single host
  EXPECT_TRUE(s.allowed_origins.empty());
  // This is 1048576 bytes, the figure lists_every_setting looks for in the help text, so the two
  // expectations move together.
  EXPECT_EQ(s.max_message_size, 1024u * 1024u);
  EXPECT_EQ(s.max_connections, 256u);
  EXPECT_EQ(s.request_log, "");  // the user's folder
  EXPECT_EQ(s.request_log_size, 10u * 1024 * 1024);
  // Well under the 1024 descriptors a process gets by default on Linux, and so under Wine.
  EXPECT_EQ(s.max_http_connections, 64u);
  EXPECT_EQ(s.network_threads, 4u);
  EXPECT_EQ(s.workers, 4u);
  EXPECT_EQ(s.peer_check, "same-user");
  // peer_check_on turns the text into a yes or no: true for same-user here, false for off in the
  // next test.
  EXPECT_TRUE(peer_check_on(s));
  EXPECT_FALSE(s.help);
}

TEST(parse_settings, reads_every_setting_in_both_spellings) {
  host_settings s;
  std::string error;
  // The list mixes a name followed by its value, as in --ports 10, with the two joined by an
  // equals sign, as in --port=0. --help stands without a value, and --allow-origin comes twice
  // because it adds to a list.
  ASSERT_TRUE(parse_settings({"--listen",
                              "::1",
                              "--port=0",
                              "--ports",
                              "10",
                              "--module",
                              "C:\\m\\mod.dll",
                              "--workdir=D:\\w",
                              "--web-root",
                              "demo",
                              "--allow-origin",
                              "https://App.Example.com/",
                              "--allow-origin=http://localhost:3000",
                              "--max-message",
                              "2048",
                              "--max-connections=3",
                              "--max-http-connections=5",
                              "--max-queued-bytes",
                              "4096",
                              "--network-threads",
                              "3",
                              "--workers=2",
                              "--peer-check=off",
                              "--help"},
                             s, error))
      << error;
  // This second call parses into the same s, and the assertions below expect the values of both
  // calls, so parsing must leave alone the fields its arguments do not name.
  ASSERT_TRUE(parse_settings({"--request-log", "C:\\logs\\r.log", "--request-log-size=5000000000"},
                             s, error))
      << error;
  EXPECT_EQ(s.listen_address, "::1");
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.ports, 10u);
  EXPECT_EQ(s.module_path, "C:\\m\\mod.dll");
  EXPECT_EQ(s.work_dir, "D:\\w");
  EXPECT_EQ(s.web_root, "demo");
  EXPECT_EQ(s.allowed_origins,
            (std::vector<std::string>{"https://app.example.com", "http://localhost:3000"}));
  EXPECT_EQ(s.max_message_size, 2048u);
  EXPECT_EQ(s.max_connections, 3u);
  EXPECT_EQ(s.max_http_connections, 5u);
  EXPECT_EQ(s.max_queued_bytes, 4096u);
  EXPECT_EQ(s.network_threads, 3u);
  EXPECT_EQ(s.workers, 2u);
  EXPECT_EQ(s.peer_check, "off");
  EXPECT_FALSE(peer_check_on(s));
  EXPECT_EQ(s.request_log, "C:\\logs\\r.log");
  // The value is above 4294967295, so a field of 32 bits would keep only 705032704 of it.
  EXPECT_EQ(s.request_log_size, 5000000000ull);
  EXPECT_TRUE(s.help);
}

// Each row is a command line that must fail and a piece of the error it must give. Rows that spell
// out a range pin the limits themselves; the shorter ones only check that the message names the
// right setting, so 65536 fixes the text "from 0 to 65535" while 80x just has to be refused by
// --port.
TEST(parse_settings, refuses_what_it_cannot_use) {
  struct entry {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--prot", "1"}, "unknown setting \"--prot\""},
      {{"--port"}, "--port needs a value"},
      {{"--port", "65536"}, "--port takes a whole number from 0 to 65535"},
      {{"--port", "-1"}, "--port takes"},
      {{"--port", "80x"}, "--port takes"},
      {{"--ports", "0"}, "--ports takes a whole number from 1 to 1000"},
      {{"--ports=1001"}, "--ports takes"},
      {{"--max-message", "0"}, "--max-message takes"},
      {{"--max-connections=0"}, "--max-connections takes"},
      {{"--max-http-connections", "0"},
       "--max-http-connections takes a whole number from 1 to 10000"},
      {{"--max-http-connections=10001"}, "--max-http-connections takes"},
      {{"--workers", "65"}, "--workers takes"},
      {{"--network-threads", "0"}, "--network-threads takes a whole number from 1 to 64"},
      {{"--network-threads=65"}, "--network-threads takes"},
      {{"--max-queued-bytes", "99999999999999999999"}, "--max-queued-bytes takes"},
      {{"--allow-origin", "*"}, "--allow-origin takes an origin"},
      {{"--allow-origin", "app.example.com"}, "--allow-origin takes"},
      {{"--allow-origin", "https://app.example.com/path"}, "--allow-origin takes"},
      {{"--allow-origin", "ftp://app.example.com"}, "--allow-origin takes"},
      {{"--listen="}, "--listen needs an address"},
      {{"--request-log"}, "--request-log needs a value"},
      {{"--request-log-size", "4095"}, "--request-log-size takes a whole number from 4096 to"},
      {{"--request-log-size", "2TiB"}, "--request-log-size takes"},
      {{"extra"}, "unknown setting \"extra\""},
      {{"--peer-check", "Off"}, "--peer-check takes same-user or off, not \"Off\""},
      {{"--peer-check="}, "--peer-check takes same-user or off, not \"\""},
  };
  // Settings and error are made anew for each row, so an error left by one row cannot satisfy the
  // next. Every row needs at least one argument, because args[0] labels a failure.
  for (const entry& c : cases) {
    host_settings s;
    std::string error;
    EXPECT_FALSE(parse_settings(c.args, s, error)) << c.args[0];
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// One address for --listen and whether it must be taken; name describes the row and goes into the
// test's name through case_name.
struct listen_case {
  const char* name;
  const char* address;
  bool accepted;
};

// Accepted are addresses of 127/8 and the plain ::1. Refused are not only addresses other machines
// could reach but also other ways to write the loopback: a host name, brackets, a port, leading
// zeros and the IPv4 address mapped into IPv6.
const listen_case listen_cases[] = {
    {"the IPv4 loopback", "127.0.0.1", true},
    {"another address of 127/8", "127.0.0.2", true},
    {"the last address of 127/8", "127.255.255.254", true},
    {"the IPv6 loopback", "::1", true},
    {"every IPv4 interface", "0.0.0.0", false},
    {"a local network address", "192.168.1.10", false},
    {"a private address", "10.0.0.1", false},
    {"every IPv6 interface", "::", false},
    {"an IPv6 link-local address", "fe80::1", false},
    {"IPv4 loopback mapped into IPv6", "::ffff:127.0.0.1", false},
    {"a name", "localhost", false},
    {"an address with a port", "127.0.0.1:8780", false},
    {"the IPv6 loopback in brackets", "[::1]", false},
    {"the IPv6 loopback in brackets with a port", "[::1]:8780", false},
    {"leading zeros", "127.000.000.001", false},
};

// The fixture has no state of its own; it only carries the listen_case to the test body.
class listen_setting : public ::testing::TestWithParam<listen_case> {};

TEST_P(listen_setting, takes_only_a_loopback_address) {
  const listen_case& c = GetParam();
  host_settings s;
  std::string error;
  // The result is compared with accepted rather than asserted, so one body serves both kinds of
  // row.
  EXPECT_EQ(parse_settings({"--listen", c.address}, s, error), c.accepted) << error;
  if (c.accepted) {
    // An accepted address is stored exactly as it was written.
    EXPECT_EQ(s.listen_address, c.address);
  } else {
    // The whole message is compared here, not a part of it, so any change to its wording must be
    // repeated in this test.
    EXPECT_EQ(error, "--listen takes a loopback address such as 127.0.0.1 or ::1, not \"" +
                         std::string(c.address) +
                         "\": the Origin and Host checks are headers any program can forge, so "
                         "only the loopback keeps other machines out");
  }
}

// Each row of listen_cases becomes a test of its own, so a new address needs only a new row.
INSTANTIATE_TEST_SUITE_P(cases, listen_setting, ::testing::ValuesIn(listen_cases),
                         case_name<listen_case>);

// The names are written out by hand instead of taken from setting_table, so a row that vanishes
// from the table is noticed here.
TEST(help_text, lists_every_setting) {
  const std::string help = help_text();
  for (const char* name :
       {"--listen", "--port", "--ports", "--module", "--workdir", "--web-root", "--allow-origin",
        "--peer-check", "--max-message", "--max-connections", "--max-http-connections",
        "--max-queued-bytes", "--network-threads", "--workers", "--request-log",
        "--request-log-size", "--config", "--help"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  EXPECT_NE(help.find("1048576"), std::string::npos);  // the defaults are shown
}

// Every line of help starts in one column, also after a name too long for
// its own: "  --name VALUE" and the help, or the help on lines of its own.
TEST(help_text, starts_every_line_of_help_in_one_column) {
  // Help starts at index 26, counted from 0; only the length of this string is used.
  const std::string column(26, ' ');
  std::istringstream in(help_text());
  int names = 0;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 matches only at the start of the line, so this picks the lines that
    // introduce a setting: two spaces, then a dash.
    if (line.rfind("  -", 0) == 0) {
      ++names;
      // The search starts at 2 to step over the indent. In "  --name VALUE" the name ends at index
      // 8 and the value runs to the end of the line, so value_end is npos. With help behind it on
      // the same line, value_end would be 14 and the first character after the spaces must stand
      // at 26.
      const std::string::size_type name_end = line.find(' ', 2);
      const std::string::size_type value_end =
          name_end == std::string::npos ? name_end : line.find(' ', name_end + 1);
      // A line with nothing but spaces after the value has its help on the lines below, which the
      // other branch checks.
      const bool alone = value_end == std::string::npos ||
                         line.find_first_not_of(' ', value_end) == std::string::npos;
      if (!alone) {
        EXPECT_EQ(line.find_first_not_of(' ', value_end), column.size()) << line;
      }
    } else if (line.rfind("  ", 0) == 0) {
      // An indented line without a dash continues the help of a setting and must start in the same
      // column. Lines with less indent are not checked.
      EXPECT_EQ(line.find_first_not_of(' '), column.size()) << line;
    }
  }
  // One introducing line per table row; the count also keeps the test from passing when the loop
  // recognised no line at all.
  EXPECT_EQ(names, static_cast<int>(setting_table().size()));
}

// A default outside its own limits would be stored without a word at start.
TEST(setting_table, every_default_is_accepted_by_its_own_row) {
  for (const setting& row : setting_table()) {
    // A row without a default text has nothing to feed back through the parser.
    if (row.default_text.empty()) continue;
    host_settings s;
    std::string error;
    // The default goes in as if a user had typed it after the name, so it meets the same limits as
    // any other value.
    EXPECT_TRUE(parse_settings({std::string(row.name), std::string(row.default_text)}, s, error))
        << row.name << ": " << error;
  }
}

TEST(help_text, shows_every_default) {
  const std::string help = help_text();
  for (const setting& row : setting_table()) {
    if (row.default_text.empty()) continue;
    // The closing parenthesis is left out of the search, so the help may add words after the
    // value.
    EXPECT_NE(help.find("(default " + std::string(row.default_text)), std::string::npos)
        << row.name;
  }
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
