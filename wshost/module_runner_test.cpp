// The module's worker pool: the calls of one lane run in order and one at a
// time, different lanes run side by side, a lane with a long queue lets the
// others take their turns, and wait_idle sees the last call end.
#include "wshost/module_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelkapp {
namespace wshost {
namespace {

using namespace std::chrono_literals;

const callback_table no_table = {sizeof(callback_table), 0, nullptr, nullptr, nullptr, nullptr};

// What the calls did, in the order they did it.
class journal {
 public:
  void note(const std::string& what) {
    std::lock_guard<std::mutex> lk(lock_);
    entries_.push_back(what);
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lk(lock_);
    return entries_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> entries_;
};

// Opens once; calls that wait on it hold their worker until then.
class gate {
 public:
  void open() { open_ = true; }
  // False when it stays shut for the whole limit.
  bool wait(std::chrono::milliseconds limit = 10s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!open_) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  std::atomic<bool> open_{false};
};

TEST(module_runner, runs_the_calls_of_a_lane_in_order_one_at_a_time) {
  module_runner runner(no_table, 4, nullptr, nullptr);
  const module_runner::lane_ptr lane = runner.make_lane();
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<int> order;  // written by the lane's calls only, one at a time
  for (int i = 0; i < 200; ++i) {
    runner.post(lane, [&, i] {
      if (++inside > 1) ++overlaps;
      order.push_back(i);
      if (i % 10 == 0) std::this_thread::sleep_for(1ms);
      --inside;
    });
  }
  ASSERT_TRUE(runner.wait_idle(10s));
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(module_runner, runs_different_lanes_side_by_side) {
  module_runner runner(no_table, 2, nullptr, nullptr);
  gate second_ran;
  std::atomic<bool> first_saw_second{false};
  // The first lane's call waits for the second's: with one lane at a time it would wait in vain.
  runner.post(runner.make_lane(), [&] { first_saw_second = second_ran.wait(); });
  runner.post(runner.make_lane(), [&] { second_ran.open(); });
  ASSERT_TRUE(runner.wait_idle(20s));
  EXPECT_TRUE(first_saw_second);
}

TEST(module_runner, lets_other_lanes_take_their_turn_before_a_long_queue_goes_on) {
  module_runner runner(no_table, 1, nullptr, nullptr);
  const module_runner::lane_ptr busy = runner.make_lane();
  const module_runner::lane_ptr other = runner.make_lane();
  journal j;
  gate queued;
  // The worker is held in the busy lane's first call until everything is queued.
  runner.post(busy, [&] {
    ASSERT_TRUE(queued.wait());
    j.note("busy 0");
  });
  for (int i = 1; i < 50; ++i) runner.post(busy, [&, i] { j.note("busy " + std::to_string(i)); });
  runner.post(other, [&] { j.note("other"); });
  queued.open();
  ASSERT_TRUE(runner.wait_idle(10s));
  const std::vector<std::string> entries = j.entries();
  ASSERT_EQ(entries.size(), 51u);
  EXPECT_EQ(entries[0], "busy 0");
  EXPECT_EQ(entries[1], "other") << "the other lane waited behind the busy one's queue";
}

TEST(module_runner, wait_idle_sees_the_last_call_end) {
  module_runner runner(no_table, 2, nullptr, nullptr);
  gate release;
  runner.post(runner.make_lane(), [&] { ASSERT_TRUE(release.wait()); });
  EXPECT_FALSE(runner.wait_idle(50ms)) << "a call is still running";
  release.open();
  EXPECT_TRUE(runner.wait_idle(10s));
  EXPECT_TRUE(runner.wait_idle(0ms)) << "nothing is left";
}

TEST(module_runner, goes_on_after_a_call_that_throws) {
  module_runner runner(no_table, 1, nullptr, nullptr);
  const module_runner::lane_ptr lane = runner.make_lane();
  std::atomic<bool> after{false};
  runner.post(lane, [] { throw std::runtime_error("refused"); });
  runner.post(lane, [&] { after = true; });
  ASSERT_TRUE(runner.wait_idle(10s));
  EXPECT_TRUE(after);
}

TEST(module_runner, runs_the_hooks_on_each_worker_and_every_call_before_it_stops) {
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  std::atomic<int> calls{0};
  {
    module_runner runner(
        no_table, 3, [&] { ++begun; }, [&] { ++ended; });
    for (int i = 0; i < 100; ++i) runner.post(runner.make_lane(), [&] { ++calls; });
    runner.stop();
    EXPECT_EQ(calls, 100) << "stop lets the queued calls run first";
  }
  EXPECT_EQ(begun, 3);
  EXPECT_EQ(ended, 3);
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
