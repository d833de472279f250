// The rate-limited log on a fake clock: what is written at once, what is
// counted, and when the counts come out. Each row is a list of events at
// given times and the lines they must write.
#include "wshost/log/repeated_log.h"

#include <gtest/gtest.h>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using zelkapp::testing::case_name;
using namespace std::chrono_literals;

enum class op { note, flush_due, flush_all };

struct event {
  // Milliseconds after the row's start. The clock is set to this value, not advanced by it, so a
  // row lists its events in time order; equal times are fine.
  int at_ms;
  op what;
  const char* text;  // for note
};

// The lines are what the sink must have received by the last event. A count still held then does
// not appear in them.
struct log_case {
  const char* name;
  std::vector<event> events;
  std::vector<std::string> lines;
};

// Notes text every step_ms from from_ms up to (not including) to_ms.
std::vector<event> flood(const char* text, int from_ms, int to_ms, int step_ms) {
  std::vector<event> events;
  // The end is left out: 0 to 4000 in steps of 1 makes 4000 events, the last at 3999.
  for (int t = from_ms; t < to_ms; t += step_ms) events.push_back({t, op::note, text});
  return events;
}

// Appends without sorting, so the events in more must not be earlier than the last one in events.
std::vector<event> then(std::vector<event> events, std::vector<event> more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

const char* const efull = "accept failed: Too many open files";

// All rows run with a 5 s interval. In the trickle row the note at 0 is written, those at 1 to 5 s
// make the first count, those at 6 to 10 s the second, and the one at 11 s stays counted with no
// flush to write it. In the row with two texts, the flush at 5 s writes only a's count, as b was
// written at 1 s and is not due until 6 s.
const log_case log_cases[] = {
    {"the first occurrence is written at once", {{0, op::note, "a"}}, {"a"}},
    {"repeats within the interval are only counted",
     {{0, op::note, "a"}, {1000, op::note, "a"}, {4999, op::note, "a"}},
     {"a"}},
    {"the first repeat after the interval writes the count",
     {{0, op::note, "a"}, {1000, op::note, "a"}, {2000, op::note, "a"}, {6000, op::note, "a"}},
     {"a", "a (3 times in 6 s)"}},
    {"an occurrence after a quiet interval is written as it is",
     {{0, op::note, "a"}, {5000, op::note, "a"}},
     {"a", "a"}},
    {"flush_due writes a count only once its interval passed",
     {{0, op::note, "a"},
      {1000, op::note, "a"},
      {4000, op::flush_due, ""},
      {5000, op::flush_due, ""}},
     {"a", "a (1 time in 5 s)"}},
    {"flush_due writes nothing when nothing was counted",
     {{0, op::note, "a"}, {6000, op::flush_due, ""}, {7000, op::flush_all, ""}},
     {"a"}},
    {"a text quiet for an interval is written at once again",
     {{0, op::note, "a"},
      {4000, op::note, "a"},
      {10000, op::flush_due, ""},
      {16000, op::note, "a"}},
     {"a", "a (1 time in 10 s)", "a"}},
    {"a count line starts the next interval",
     {{0, op::note, "a"},
      {1000, op::note, "a"},
      {5000, op::flush_due, ""},
      {6000, op::note, "a"},
      {7000, op::note, "a"},
      {9999, op::flush_due, ""},
      {10000, op::flush_due, ""}},
     {"a", "a (1 time in 5 s)", "a (2 times in 5 s)"}},
    {"texts are counted apart",
     {{0, op::note, "a"},
      {1000, op::note, "b"},
      {2000, op::note, "a"},
      {3000, op::note, "b"},
      {3000, op::note, "b"},
      {5000, op::flush_due, ""},
      {6000, op::flush_due, ""}},
     {"a", "b", "a (1 time in 5 s)", "b (2 times in 5 s)"}},
    {"flush_all writes the counts before they are due",
     {{0, op::note, "a"}, {1000, op::note, "a"}, {1000, op::note, "b"}, {1800, op::flush_all, ""}},
     {"a", "b", "a (1 time in 2 s)"}},
    {"a count held for less than a second says 1 s",
     {{0, op::note, "a"}, {100, op::note, "a"}, {200, op::flush_all, ""}},
     {"a", "a (1 time in 1 s)"}},
    {"four thousand failures in 4 s are two lines",
     then(flood(efull, 0, 4000, 1), {{5000, op::flush_due, ""}}),
     {efull, std::string(efull) + " (3999 times in 5 s)"}},
    {"a steady trickle is one line per interval",
     flood("r", 0, 12000, 1000),
     {"r", "r (5 times in 5 s)", "r (5 times in 5 s)"}},
};

class repeated_log_test : public ::testing::TestWithParam<log_case> {};

TEST_P(repeated_log_test, writes_the_lines_of_its_row) {
  const log_case& c = GetParam();
  // An hour past the clock's epoch, so a default time_point is not mistaken for the moment of the
  // first event.
  const repeated_log::clock::time_point start{std::chrono::hours(1)};
  repeated_log::clock::time_point now = start;
  std::vector<std::string> written;
  // The clock function captures now by reference, so assigning to now moves the log's time and the
  // test never sleeps. Both captured variables are declared before the log and so outlive it.
  repeated_log log(
      5s, [&](const std::string& line) { written.push_back(line); }, [&] { return now; });
  for (const event& e : c.events) {
    // Set before the call, since the log reads the clock as each call begins.
    now = start + std::chrono::milliseconds(e.at_ms);
    switch (e.what) {
      case op::note:
        log.note(e.text);
        break;
      case op::flush_due:
        log.flush_due();
        break;
      case op::flush_all:
        log.flush_all();
        break;
    }
  }
  // Compares order and number as well as text, so a line too many fails the row just as a missing
  // one does.
  EXPECT_EQ(written, c.lines);
}

INSTANTIATE_TEST_SUITE_P(cases, repeated_log_test, ::testing::ValuesIn(log_cases),
                         case_name<log_case>);

// Follows two texts whose intervals overlap: a is written at 0 s and b at 2 s, so their counts
// fall due at 5 s and 7 s.
TEST(repeated_log, next_due_is_the_end_of_the_earliest_interval_with_a_count) {
  const repeated_log::clock::time_point start{std::chrono::hours(1)};
  repeated_log::clock::time_point now = start;
  std::vector<std::string> written;
  repeated_log log(
      5s, [&](const std::string& line) { written.push_back(line); }, [&] { return now; });
  EXPECT_FALSE(log.next_due());
  log.note("a");
  EXPECT_FALSE(log.next_due());  // written at once, nothing held
  now = start + 2s;
  log.note("b");
  // The first b is written and starts its interval; this second one is counted and gives b
  // something to be due.
  log.note("b");
  now = start + 3s;
  // The due time runs from a's written line, not from this repeat: 0 + 5 = 5 s, not 3 + 5 = 8 s.
  log.note("a");
  ASSERT_TRUE(log.next_due());
  EXPECT_EQ(*log.next_due(), start + 5s);  // a's interval ends first
  now = start + 5s;
  // Only a is due, as b has waited 3 s. Afterwards a's count is 0, so next_due passes over it and
  // finds b's.
  log.flush_due();
  ASSERT_TRUE(log.next_due());
  EXPECT_EQ(*log.next_due(), start + 7s);  // then b's
  now = start + 7s;
  // b's 5 s are over and its count goes out. No text holds a count any more, so next_due is empty
  // even though entries remain in the map.
  log.flush_due();
  EXPECT_FALSE(log.next_due());
  EXPECT_EQ(written,
            (std::vector<std::string>{"a", "b", "a (1 time in 5 s)", "b (1 time in 5 s)"}));
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
