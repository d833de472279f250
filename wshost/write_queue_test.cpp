// The write queue decides when a write starts and when a connection must be
// closed: a second write started while one is running would mix frames.
#include "wshost/write_queue.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace wshost {
namespace {

using r = write_queue::push_result;

TEST(write_queue, only_the_first_message_starts_a_write_and_order_is_kept) {
  write_queue q(1000);
  EXPECT_EQ(q.push("a"), r::start_write);
  EXPECT_EQ(q.push("bb"), r::queued);
  EXPECT_EQ(q.push("ccc"), r::queued);
  EXPECT_EQ(q.bytes(), 6u);
  EXPECT_EQ(q.front(), "a");
  EXPECT_TRUE(q.pop());
  EXPECT_EQ(q.front(), "bb");
  EXPECT_TRUE(q.pop());
  EXPECT_EQ(q.front(), "ccc");
  EXPECT_FALSE(q.pop());
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
  EXPECT_EQ(q.push("d"), r::start_write);  // idle again: the next one starts a write
}

TEST(write_queue, refuses_a_message_that_would_pass_the_limit) {
  write_queue q(10);
  EXPECT_EQ(q.push("12345"), r::start_write);
  EXPECT_EQ(q.push("12345"), r::queued);  // exactly at the limit
  EXPECT_EQ(q.push("1"), r::over_limit);
  EXPECT_EQ(q.bytes(), 10u);
  q.pop();
  EXPECT_EQ(q.push("1"), r::queued);
}

TEST(write_queue, takes_any_message_into_an_empty_queue) {
  write_queue q(4);
  EXPECT_EQ(q.push(std::string(100, 'x')), r::start_write);
  EXPECT_EQ(q.push(""), r::queued);  // an empty reply still fits beside it
  EXPECT_EQ(q.push("y"), r::over_limit);
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
  EXPECT_EQ(q.push(std::string(100, 'x')), r::start_write);
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
