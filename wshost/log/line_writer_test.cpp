// The writer between a log and its destination: lines appended while the
// destination takes nothing are dropped oldest first and counted, and each
// loss is told where writing resumes; flush and stop wait for the destination
// only as long as they are told to.
#include "wshost/log/line_writer.h"

#include <gtest/gtest.h>

#include "wshost/log/testing/recording_destination.h"

namespace zelkapp {
namespace wshost {
namespace {

using namespace std::chrono_literals;
using lines = std::vector<std::string>;
using zelkapp::testing::recorder;
using zelkapp::testing::recording_destination;

// Ten bytes each.
std::string numbered(int i) {
  std::string digits = std::to_string(i);
  return "line " + std::string(4 - digits.size(), '0') + digits + "\n";
}

struct writer_fixture {
  std::shared_ptr<recorder> destination = std::make_shared<recorder>();
  // Room for ten lines.
  line_writer writer{std::make_unique<recording_destination>(destination),
                     line_writer::limits{100, 100},
                     [](std::uint64_t n) { return "lost " + std::to_string(n) + "\n"; }, nullptr};
};

TEST(line_writer, tells_each_loss_where_writing_resumes) {
  writer_fixture f;
  lines expected;
  int next = 0;
  // Each round: the writer holds one line at the blocked destination while 30
  // more come, of which the newest 10 fit.
  for (int round = 1; round <= 2; ++round) {
    f.destination->set_blocked(true);
    f.writer.append(numbered(next));
    ASSERT_TRUE(f.destination->wait_for_writes(2 * round - 1, 10s));
    expected.push_back(numbered(next++));
    std::uint64_t dropped = 0;
    for (int i = 0; i < 30; ++i) dropped = f.writer.append(numbered(next++));
    EXPECT_EQ(dropped, 20u * round);
    expected.push_back("lost 20\n");
    for (int i = next - 10; i < next; ++i) expected.push_back(numbered(i));
    f.destination->set_blocked(false);
    ASSERT_TRUE(f.writer.flush(10s));
  }
  EXPECT_EQ(f.destination->received(), expected);
  EXPECT_EQ(f.writer.dropped(), 40u);
  f.writer.finish();
  EXPECT_TRUE(f.writer.stop(10s));
}

TEST(line_writer, flush_and_stop_leave_a_destination_that_takes_nothing) {
  writer_fixture f;
  f.destination->set_blocked(true);
  f.writer.append("a\n");
  ASSERT_TRUE(f.destination->wait_for_writes(1, 10s));
  f.writer.append("b\n");
  EXPECT_FALSE(f.writer.flush(100ms));
  f.writer.finish();
  EXPECT_FALSE(f.writer.stop(100ms));
  // The writer left behind finishes once its destination takes text again.
  f.destination->set_blocked(false);
  EXPECT_TRUE(f.destination->wait_for_writes(2, 10s));
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
