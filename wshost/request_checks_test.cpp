// The Host and Origin checks decide who may drive the component: a wrong
// accept here is a hole, a wrong refusal breaks the demo page.
#include "wshost/request_checks.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace wshost {
namespace {

TEST(host_header_allowed, accepts_only_loopback_names_with_the_port) {
  struct entry {
    const char* host;
    unsigned short port;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8780", 8780, true},
      {"localhost:8780", 8780, true},
      {"LocalHost:8780", 8780, true},
      {"[::1]:8780", 8780, true},
      {"127.0.0.1:8781", 8780, false},  // another port: another server's pages
      {"127.0.0.1", 8780, false},
      {"127.0.0.1", 80, true},
      {"localhost", 80, true},
      {"evil.example:8780", 8780, false},  // DNS rebinding
      {"localhost.evil.example:8780", 8780, false},
      {"127.0.0.1.nip.io:8780", 8780, false},
      {"127.0.0.1:8780 ", 8780, false},
      {"127.0.0.1:08780", 8780, false},
      {"", 8780, false},
  };
  for (const entry& c : cases) {
    EXPECT_EQ(host_header_allowed(c.host, c.port), c.allowed) << c.host << " port " << c.port;
  }
}

TEST(origin_allowed, matches_whole_origins_only) {
  std::vector<std::string> allowed = own_origins(8780);
  allowed.push_back("https://app.example.com");
  struct entry {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:8780", true},
      {"http://localhost:8780", true},
      {"http://[::1]:8780", true},
      {"HTTPS://APP.EXAMPLE.COM", true},
      {"https://app.example.com", true},
      {"http://app.example.com", false},  // another scheme is another origin
      {"https://app.example.com.evil.example", false},
      {"https://evil.example", false},
      {"http://127.0.0.1:8781", false},
      {"null", false},  // sandboxed frames and files
      {"", false},      // no Origin header
  };
  for (const entry& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, allowed), c.allowed) << c.origin;
  }
}

TEST(own_origins, are_the_loopback_names_on_the_port) {
  EXPECT_EQ(own_origins(1234),
            (std::vector<std::string>{"http://127.0.0.1:1234", "http://localhost:1234",
                                      "http://[::1]:1234"}));
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
