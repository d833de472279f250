// The module's worker pool: the calls of one lane run in order and one at a
// time, different lanes run side by side, a lane with a long queue lets the
// others take their turns, and wait_idle sees the last call end. A pool that
// may grow starts threads while calls wait and every thread is inside one, up
// to its bound (none for short calls that only keep it busy), ends the extra
// ones once idle, and names the calls that run long.
#include "wshost/module/module_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace zelkapp {
namespace wshost {
namespace {

using namespace std::chrono_literals;

const callback_table no_table = {sizeof(callback_table), 0, nullptr, nullptr, nullptr, nullptr};

// What the calls did, in the order they did it.
class journal {
 public:
  void note(const std::string& what) {
    mutex_lock lk(lock_);
    entries_.push_back(what);
  }
  std::vector<std::string> entries() {
    mutex_lock lk(lock_);
    return entries_;
  }

 private:
  mutex lock_;
  std::vector<std::string> entries_ ZELK_GUARDED_BY(lock_);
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

// Polls until done() holds; false after limit.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

pool_limits growing(unsigned workers, unsigned most,
                    std::chrono::milliseconds idle_limit = std::chrono::milliseconds(10000)) {
  pool_limits limits;
  limits.workers = workers;
  limits.most = most;
  limits.idle_limit = idle_limit;
  return limits;
}

// Calls that wait, each on a lane of its own, and one more lane's call
// behind them: it runs while they wait as long as the bound leaves a thread.
struct growth_case {
  const char* name;
  unsigned workers, most;
  int waiting;          // calls that wait on the gate
  bool next_runs;       // the next lane's call runs before the gate opens
  std::size_t threads;  // threads while they wait
};

const growth_case growth_cases[] = {
    {"more_waiting_calls_than_workers", 2, 20, 8, true, 9},
    {"one_worker_for_many", 1, 100, 16, true, 17},
    {"stops_at_its_bound", 1, 3, 5, false, 3},
    {"never_grows_when_fixed", 4, 4, 4, false, 4},
};

class module_runner_growth : public ::testing::TestWithParam<growth_case> {};

TEST_P(module_runner_growth, answers_other_lanes_while_calls_wait) {
  const growth_case& c = GetParam();
  module_runner runner(no_table, growing(c.workers, c.most), nullptr, nullptr);
  gate release;
  std::atomic<int> inside{0};
  for (int i = 0; i < c.waiting; ++i) {
    runner.post(runner.make_lane(), [&] {
      ++inside;
      EXPECT_TRUE(release.wait());
    });
  }
  gate next_ran;
  runner.post(runner.make_lane(), [&] { next_ran.open(); });
  const int can_wait = static_cast<int>(std::min<unsigned>(c.most, c.waiting));
  ASSERT_TRUE(eventually([&] { return inside == can_wait; })) << inside << " inside";
  EXPECT_EQ(next_ran.wait(c.next_runs ? 10s : 200ms), c.next_runs);
  EXPECT_EQ(inside, can_wait) << "no more calls inside than threads";
  EXPECT_EQ(runner.threads(), c.threads);
  EXPECT_EQ(runner.calls_now().running, static_cast<std::size_t>(can_wait));
  release.open();
  ASSERT_TRUE(runner.wait_idle(10s));
  EXPECT_EQ(inside, c.waiting) << "every waiting call ran";
  EXPECT_TRUE(next_ran.wait(0ms));
  EXPECT_EQ(runner.calls_now().running, 0u);
  EXPECT_EQ(runner.calls_now().longest_ms, 0u);
}

INSTANTIATE_TEST_SUITE_P(cases, module_runner_growth, ::testing::ValuesIn(growth_cases),
                         [](const ::testing::TestParamInfo<growth_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(module_runner, ends_the_threads_past_its_workers_once_idle_and_grows_again) {
  module_runner runner(no_table, growing(2, 10, 50ms), nullptr, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    gate release;
    std::atomic<int> inside{0};
    for (int i = 0; i < 6; ++i) {
      runner.post(runner.make_lane(), [&] {
        ++inside;
        EXPECT_TRUE(release.wait());
      });
    }
    ASSERT_TRUE(eventually([&] { return inside == 6; }));
    EXPECT_GE(runner.threads(), 6u);
    release.open();
    ASSERT_TRUE(runner.wait_idle(10s));
    EXPECT_TRUE(eventually([&] { return runner.threads() == 2; }))
        << runner.threads() << " threads left";
    // The two it keeps stay however long they wait.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(runner.threads(), 2u);
  }
}

// Lanes whose calls now and then wait for a moment, so that the pool grows
// and shrinks under them: each lane's calls still run in order, one at a time.
TEST(module_runner, keeps_each_lane_in_order_while_it_grows_and_shrinks) {
  module_runner runner(no_table, growing(1, 8, 5ms), nullptr, nullptr);
  constexpr int lanes = 6;
  constexpr int per_lane = 100;
  struct record {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<int> order;  // written by the lane's calls only
  };
  std::vector<record> records(lanes);
  std::vector<module_runner::lane_ptr> made;
  for (int l = 0; l < lanes; ++l) made.push_back(runner.make_lane());
  for (int i = 0; i < per_lane; ++i) {
    for (int l = 0; l < lanes; ++l) {
      record& r = records[static_cast<std::size_t>(l)];
      runner.post(made[static_cast<std::size_t>(l)], [&r, i, l] {
        if (++r.inside > 1) ++r.overlaps;
        r.order.push_back(i);
        if ((i + l) % 17 == 0) std::this_thread::sleep_for(10ms);
        --r.inside;
      });
    }
  }
  ASSERT_TRUE(runner.wait_idle(30s));
  for (int l = 0; l < lanes; ++l) {
    const record& r = records[static_cast<std::size_t>(l)];
    EXPECT_EQ(r.overlaps, 0) << "lane " << l;
    ASSERT_EQ(r.order.size(), static_cast<std::size_t>(per_lane)) << "lane " << l;
    for (int i = 0; i < per_lane; ++i) EXPECT_EQ(r.order[static_cast<std::size_t>(i)], i);
  }
}

// One lane with a long queue and others posted behind it, on a pool that
// may grow but has no thread to spare: the others still go first.
TEST(module_runner, lets_other_lanes_take_their_turn_at_its_bound) {
  module_runner runner(no_table, growing(1, 2, 10s), nullptr, nullptr);
  gate release;
  runner.post(runner.make_lane(), [&] { EXPECT_TRUE(release.wait()); });  // takes one thread
  const module_runner::lane_ptr busy = runner.make_lane();
  journal j;
  gate queued;
  runner.post(busy, [&] {
    EXPECT_TRUE(queued.wait());
    j.note("busy 0");
  });
  for (int i = 1; i < 20; ++i) runner.post(busy, [&, i] { j.note("busy " + std::to_string(i)); });
  for (const char* name : {"a", "b"}) runner.post(runner.make_lane(), [&, name] { j.note(name); });
  queued.open();
  ASSERT_TRUE(eventually([&] { return j.entries().size() == 22; }));
  release.open();
  ASSERT_TRUE(runner.wait_idle(10s));
  const std::vector<std::string> entries = j.entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0], "busy 0");
  EXPECT_EQ(entries[1], "a");
  EXPECT_EQ(entries[2], "b");
}

// Many lanes of short calls keep every thread busy, but no call waits: the
// pool starts no thread for them.
TEST(module_runner, starts_no_thread_for_short_calls_under_load) {
  pool_limits limits = growing(2, 32);
  limits.waiting_after = 1s;  // far longer than any call here, however slow the machine
  module_runner runner(no_table, limits, nullptr, nullptr);
  std::atomic<int> ran{0};
  std::vector<module_runner::lane_ptr> lanes;
  for (int l = 0; l < 16; ++l) lanes.push_back(runner.make_lane());
  for (int i = 0; i < 100; ++i) {
    for (const module_runner::lane_ptr& lane : lanes) {
      runner.post(lane, [&ran, i] {
        if (i % 10 == 0) std::this_thread::sleep_for(1ms);
        ++ran;
      });
    }
  }
  ASSERT_TRUE(runner.wait_idle(30s));
  EXPECT_EQ(ran, 1600);
  EXPECT_EQ(runner.threads(), 2u);
}

TEST(module_runner, names_each_long_call_once_with_its_lane) {
  module_runner runner(no_table, growing(1, 4), nullptr, nullptr);
  gate release;
  gate short_ran;
  runner.post(runner.make_lane("#7 from 127.0.0.1:5000, origin http://localhost:8780"),
              [&] { EXPECT_TRUE(release.wait()); });
  ASSERT_TRUE(eventually([&] { return runner.calls_now().running == 1; }));
  EXPECT_TRUE(runner.newly_long_calls(60s).empty()) << "not long yet";
  ASSERT_TRUE(eventually([&] { return runner.calls_now().longest_ms >= 20; }));
  runner.post(runner.make_lane("#8"), [&] { short_ran.open(); });
  EXPECT_TRUE(short_ran.wait());
  const std::vector<module_runner::long_call> named = runner.newly_long_calls(20ms);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].label, "#7 from 127.0.0.1:5000, origin http://localhost:8780");
  EXPECT_GE(named[0].ran, 20ms);
  EXPECT_TRUE(runner.newly_long_calls(20ms).empty()) << "named once";
  release.open();
  ASSERT_TRUE(runner.wait_idle(10s));
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
