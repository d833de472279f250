// The time that begins each log line: ISO 8601 with milliseconds and the
// zone's offset, which together name the very moment the line was written.
#include "wshost/log/log_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using namespace std::chrono;
using zelkapp::testing::case_name;

// Days from 1970-01-01 to the civil date.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  // The arithmetic year starts in March, so a leap day is the last day of its year and needs no
  // case of its own. January and February were moved to the year before for this.
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years hold 146097 days; 719468 moves day zero to the epoch. 1970-01-01 gives era
  // 4 and doe 135080, and 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The moment the text names, in milliseconds since 1970 UTC.
long long moment_of(const std::string& text) {
  static const std::regex shape(
      R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})([+-])(\d\d):(\d\d)$)");
  std::smatch m;
  // No row holds -1, so text of the wrong shape fails the comparison.
  if (!std::regex_match(text, m, shape)) return -1;
  auto n = [&](int i) { return std::stoll(m[i]); };
  const long long local_seconds =
      days_from_civil(n(1), static_cast<unsigned>(n(2)), static_cast<unsigned>(n(3))) * 86400 +
      n(4) * 3600 + n(5) * 60 + n(6);
  // The sign covers hours and minutes alike: -03:30 is -12600 s. East of UTC the local clock is
  // ahead, so the offset is subtracted: 01:00:00+01:00 on the first day is 3600 - 3600 = 0.
  const long long offset = (m[8] == "-" ? -1 : 1) * (n(9) * 3600 + n(10) * 60);
  return (local_seconds - offset) * 1000 + n(7);
}

struct time_case {
  const char* name;
  long long millis;  // since 1970 UTC
};

const time_case time_cases[] = {
    {"the epoch", 0},
    {"milliseconds kept", 1234},
    {"a winter day", 1799999999999},
    {"a summer day", 1815000000001},
    {"a leap day", 1709208000500},
};

class log_time_moment : public ::testing::TestWithParam<time_case> {};

// Moments are compared, not text, so no expected value depends on the machine's time zone.
TEST_P(log_time_moment, names_the_moment_in_local_time_with_its_offset) {
  const long long millis = GetParam().millis;
  const std::string text = log_time(system_clock::time_point(milliseconds(millis)));
  EXPECT_EQ(moment_of(text), millis) << text;
}

INSTANTIATE_TEST_SUITE_P(cases, log_time_moment, ::testing::ValuesIn(time_cases),
                         case_name<time_case>);

TEST(log_time, now_has_the_same_shape) {
  // Cut to milliseconds as log_time cuts its own, or a call within the same millisecond could seem
  // to come before it.
  const long long before =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::string text = log_time_now();
  const long long after =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const long long at = moment_of(text);
  EXPECT_GE(at, before) << text;
  EXPECT_LE(at, after) << text;
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
