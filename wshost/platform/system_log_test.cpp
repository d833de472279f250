// The event log, a last witness of a host without a log file, takes a line
// under the host's own source, which needs no registration.
#include "wshost/platform/system_log.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace wshost {
namespace {

TEST(system_log, takes_a_line_under_the_hosts_own_source) {
  EXPECT_TRUE(report_to_event_log("wshost_tests: a test of the event log; nothing is wrong"));
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
