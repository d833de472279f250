#include "common/critical_section_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zelkapp {
namespace {

// The analysis knows no re-entrant locks, so the second hold is hidden from it.
void hold_twice(critical_section_lock& lock) ZELK_NO_THREAD_SAFETY_ANALYSIS {
  auto_lock outer(lock);
  auto_lock inner(lock);  // would deadlock if the lock were not re-entrant
}

TEST(critical_section_lock, is_re_entrant_for_the_holding_thread) {
  critical_section_lock lock;
  hold_twice(lock);
  SUCCEED();
}

struct counted {
  critical_section_lock lock;
  long counter ZELK_GUARDED_BY(lock) = 0;
};

TEST(critical_section_lock, guard_serialises_threads_and_releases_on_every_path) {
  counted shared;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        try {
          auto_lock lk(shared.lock);
          if (inside.fetch_add(1) != 0) overlapped = true;
          ++shared.counter;
          inside.fetch_sub(1);
          if (i % 3 == 0) throw i;  // leaving by an exception must release too
        } catch (int) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped);
  auto_lock lk(shared.lock);
  EXPECT_EQ(shared.counter, 8 * 2000);
}

}  // namespace
}  // namespace zelkapp
