/*
 * Implements the lock and its condition twice, over Windows slim locks or over the standard
 * library. In both, a wait gives up the held lock while it sleeps and has it again on return, and
 * a timed wait reports whether the deadline is still ahead, not whether it was notified.
 */
#include "common/mutex.h"

namespace zelkapp {

#ifdef _WIN32

void mutex::lock() { AcquireSRWLockExclusive(&lock_); }

void mutex::unlock() { ReleaseSRWLockExclusive(&lock_); }

void wait_condition::wait(mutex& held) {
  SleepConditionVariableSRW(&changed_, &held.lock_, INFINITE, 0);
}

bool wait_condition::wait_until(mutex& held, std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return false;
  // Rounded up, so that a wait does not end just before its deadline.
  const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // INFINITE would mean no time limit, so longer waits are cut to one less; the caller's loop then
  // waits again.
  const DWORD wait_ms =
      ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
  SleepConditionVariableSRW(&changed_, &held.lock_, wait_ms, 0);
  return std::chrono::steady_clock::now() < deadline;
}

void wait_condition::notify_one() { WakeConditionVariable(&changed_); }

void wait_condition::notify_all() { WakeAllConditionVariable(&changed_); }

#else

void mutex::lock() { lock_.lock(); }

void mutex::unlock() { lock_.unlock(); }

// The mutex is held on entry and on return; unique_lock only lends it to the
// condition variable.
void wait_condition::wait(mutex& held) {
  // adopt_lock takes over the lock already held; without release() below, the destructor would
  // unlock it under the caller.
  std::unique_lock<std::mutex> lent(held.lock_, std::adopt_lock);
  changed_.wait(lent);
  lent.release();
}

bool wait_condition::wait_until(mutex& held, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lent(held.lock_, std::adopt_lock);
  changed_.wait_until(lent, deadline);
  lent.release();
  return std::chrono::steady_clock::now() < deadline;
}

void wait_condition::notify_one() { changed_.notify_one(); }

void wait_condition::notify_all() { changed_.notify_all(); }

#endif

}  // namespace zelkapp
