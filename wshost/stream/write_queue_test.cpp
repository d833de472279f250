// The write queue decides what a write takes and when a connection must be
// closed: a second write started while one is running would mix frames, and
// a queue without a bound would let a page that reads nothing grow memory.
#include "wshost/stream/write_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {
namespace {

using r = write_queue::push_result;

write_queue::frame f(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

std::vector<std::string> texts(const std::vector<boost::asio::const_buffer>& buffers) {
  std::vector<std::string> out;
  for (const auto& b : buffers) out.emplace_back(static_cast<const char*>(b.data()), b.size());
  return out;
}

TEST(write_queue, a_batch_takes_the_waiting_frames_in_order_and_the_next_one_the_rest) {
  write_queue q(1000);
  EXPECT_EQ(q.push(f("a")), r::queued);
  EXPECT_EQ(q.push(f("bb")), r::queued);
  EXPECT_EQ(q.push(f("ccc")), r::queued);
  EXPECT_EQ(q.bytes(), 6u);
  EXPECT_FALSE(q.writing());
  EXPECT_EQ(texts(q.take_batch(4)), (std::vector<std::string>{"a", "bb"}));
  EXPECT_TRUE(q.writing());
  EXPECT_TRUE(q.waiting());
  EXPECT_EQ(q.push(f("d")), r::queued);  // while the batch is written
  EXPECT_EQ(q.bytes(), 7u) << "the batch counts until it is written";
  EXPECT_EQ(q.batch_written(), 0u);
  EXPECT_EQ(q.bytes(), 4u);
  EXPECT_FALSE(q.writing());
  EXPECT_EQ(texts(q.take_batch(1000)), (std::vector<std::string>{"ccc", "d"}));
  EXPECT_FALSE(q.waiting());
  q.batch_written();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
}

TEST(write_queue, refuses_a_text_frame_that_would_pass_the_limit) {
  write_queue q(10);
  EXPECT_EQ(q.push(f("12345")), r::queued);
  EXPECT_EQ(q.push(f("12345")), r::queued);  // exactly at the limit
  EXPECT_EQ(q.push(f("1")), r::over_limit);
  EXPECT_EQ(q.bytes(), 10u);
  q.take_batch(5);
  EXPECT_EQ(q.push(f("1")), r::over_limit) << "a frame being written is not sent yet";
  q.batch_written();
  EXPECT_EQ(q.push(f("1")), r::queued);
}

TEST(write_queue, takes_any_text_frame_into_an_empty_queue) {
  write_queue q(4);
  EXPECT_EQ(q.push(f(std::string(100, 'x'))), r::queued);
  EXPECT_EQ(q.push(f("")), r::queued);  // an empty reply still fits beside it
  EXPECT_EQ(q.push(f("y")), r::over_limit);
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
  EXPECT_EQ(q.push(f(std::string(100, 'x'))), r::queued);
}

TEST(write_queue, always_takes_the_streams_own_frames_and_counts_them_apart) {
  write_queue q(4);
  EXPECT_EQ(q.push(f("1234")), r::queued);
  q.push_own(f("pong"));
  q.push_own(f("close"));
  EXPECT_EQ(q.bytes(), 4u) << "the limit is for the text frames";
  EXPECT_EQ(texts(q.take_batch(8)), (std::vector<std::string>{"1234", "pong"}));
  EXPECT_EQ(q.batch_written(), 1u);
  EXPECT_EQ(q.push(f("x")), r::queued);
  EXPECT_EQ(q.clear(), 1u) << "the close frame was dropped unsent";
}

TEST(write_queue, takes_one_frame_larger_than_a_batch_alone) {
  write_queue q(1u << 20);
  q.push(f(std::string(100, 'x')));
  q.push(f("y"));
  EXPECT_EQ(texts(q.take_batch(10)), (std::vector<std::string>{std::string(100, 'x')}));
  q.batch_written();
  EXPECT_EQ(texts(q.take_batch(10)), (std::vector<std::string>{"y"}));
}

TEST(write_queue, hands_a_batch_of_many_frames_over_in_one_buffer) {
  write_queue q(1u << 20);
  std::string all;
  for (std::size_t i = 0; i < write_queue::max_buffers + 1; ++i) {
    const std::string text = "notice " + std::to_string(i) + ";";
    all += text;
    q.push(f(text));
  }
  q.push_own(f("pong"));
  EXPECT_EQ(texts(q.take_batch(1u << 20)), (std::vector<std::string>{all + "pong"}));
  EXPECT_EQ(q.batch_written(), 1u);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
  q.push(f("a"));
  q.push(f("b"));
  EXPECT_EQ(texts(q.take_batch(1u << 20)), (std::vector<std::string>{"a", "b"}))
      << "a few frames go as they are";
}

TEST(write_queue, shares_a_frame_between_queues) {
  const write_queue::frame notice = f("key inserted");
  write_queue a(100), b(100);
  a.push(notice);
  b.push(notice);
  EXPECT_EQ(a.take_batch(100)[0].data(), b.take_batch(100)[0].data()) << "one copy for both";
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
