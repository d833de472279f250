#include "common/critical_section_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zelkapp {
namespace {

TEST(critical_section_lock, is_re_entrant_for_the_holding_thread) {
  critical_section_lock lock;
  auto_lock outer(lock);
  auto_lock inner(lock);  // would deadlock if the lock were not re-entrant
  SUCCEED();
}

TEST(critical_section_lock, guard_serialises_threads_and_releases_on_every_path) {
  critical_section_lock lock;
  long counter = 0;  // guarded by lock
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        try {
          auto_lock lk(lock);
          if (inside.fetch_add(1) != 0) overlapped = true;
          ++counter;
          inside.fetch_sub(1);
          if (i % 3 == 0) throw i;  // leaving by an exception must release too
        } catch (int) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, 8 * 2000);
}

}  // namespace
}  // namespace zelkapp
