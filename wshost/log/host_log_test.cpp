// The host's own log: each line begins with its time in ISO 8601 (local time,
// milliseconds, the offset from UTC); a destination that takes nothing holds
// up no thread that logs, and the lines it lost are counted and told there
// once it takes text again.
#include "wshost/log/host_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <regex>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "common/testing/case_name.h"
#include "wshost/log/testing/recording_destination.h"

namespace zelkapp {
namespace wshost {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using zelkapp::testing::case_name;
using zelkapp::testing::recorder;
using zelkapp::testing::recording_destination;

// The process's time zone set to zone for the scope (both C runtimes read TZ
// in this form), then back to none.
class time_zone {
 public:
  explicit time_zone(const char* zone) { set(zone); }
  ~time_zone() { set(nullptr); }

 private:
  static void set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
#else
    if (zone) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }
};

struct time_case {
  const char* name;
  const char* zone;
  long long ms_since_1970;
  const char* shown;
};

const time_case time_cases[] = {
    {"utc", "UTC0", 1798925405123, "2027-01-02T21:30:05.123+00:00"},
    {"east_by_hours_and_minutes", "IST-5:30", 1798925405123, "2027-01-03T03:00:05.123+05:30"},
    {"west_into_the_year_before", "EST5", 1798768800007, "2026-12-31T21:00:00.007-05:00"},
};

class log_time_zones : public ::testing::TestWithParam<time_case> {};

TEST_P(log_time_zones, show_local_time_with_milliseconds_and_the_offset) {
  const time_case& c = GetParam();
  const time_zone zone(c.zone);
  EXPECT_EQ(log_time(system_clock::time_point(std::chrono::milliseconds(c.ms_since_1970))),
            c.shown);
}

INSTANTIATE_TEST_SUITE_P(cases, log_time_zones, ::testing::ValuesIn(time_cases),
                         case_name<time_case>);

const std::regex stamped_line(
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} "
    "wshost\\[([0-9]+)\\]: (.*)\r?\n");

// The text after the time of a line of the log; empty when the line does not
// begin with one.
std::string text_of(const std::string& line) {
  std::smatch m;
  return std::regex_match(line, m, stamped_line) ? m[2].str() : std::string();
}

long long this_process() {
#ifdef _WIN32
  return _getpid();
#else
  return getpid();
#endif
}

// Two hosts writing one file are told apart by the process each line names.
TEST(host_log, each_line_names_the_process_after_its_time) {
  auto destination = std::make_shared<recorder>();
  log_to(std::make_unique<recording_destination>(destination));
  log_line("named");
  ASSERT_TRUE(flush_log(10s));
  const std::vector<std::string> got = destination->received();
  log_to(nullptr);
  ASSERT_EQ(got.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(got[0], m, stamped_line)) << got[0];
  EXPECT_EQ(std::stoll(m[1].str()), this_process()) << got[0];
  EXPECT_EQ(m[2].str(), "named");
  EXPECT_EQ(host_log_tag(), "wshost[" + std::to_string(this_process()) + "]: ");
}

TEST(host_log, holds_up_no_thread_while_its_destination_takes_nothing) {
  auto destination = std::make_shared<recorder>();
  log_to(std::make_unique<recording_destination>(destination));
  destination->set_blocked(true);
  log_line("first");
  ASSERT_TRUE(destination->wait_for_writes(1, 10s));
  const std::uint64_t dropped_before = log_dropped();
  constexpr int n = 2000;
  std::future<void> logged = std::async(std::launch::async, [] {
    for (int i = 0; i < n; ++i) log_line("line " + std::to_string(i));
  });
  ASSERT_EQ(logged.wait_for(20s), std::future_status::ready) << "a line waited for the destination";
  const std::uint64_t dropped = log_dropped() - dropped_before;
  EXPECT_GT(dropped, 0u);
  EXPECT_FALSE(flush_log(100ms));

  destination->set_blocked(false);
  EXPECT_TRUE(flush_log(10s));
  const std::vector<std::string> got = destination->received();
  log_to(nullptr);
  ASSERT_EQ(got.size(), n - dropped + 2);
  EXPECT_EQ(text_of(got[0]), "first");
  EXPECT_EQ(text_of(got[1]), std::to_string(dropped) +
                                 " lines of the host log dropped here: its destination did not "
                                 "keep up");
  // The newest lines, in order, up to the last one.
  for (std::size_t k = 2; k < got.size(); ++k)
    ASSERT_EQ(text_of(got[k]), "line " + std::to_string(dropped + k - 2)) << got[k];
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
