// A mutex and a condition to wait on with it, for the locks that every message
// passes: the host's worker pool and connection queues, the module's output. On Windows a
// slim reader/writer lock and a condition variable, which take, wait and wake
// without a kernel object (under Wine, where each use of one is a round trip
// to the Wine server, they stay in the process); elsewhere std::mutex and
// std::condition_variable. They guard nothing of their own; their owner says
// what the mutex guards (ZELK_GUARDED_BY).
#ifndef ZELKAPP_COMMON_WAITABLE_MUTEX_H_
#define ZELKAPP_COMMON_WAITABLE_MUTEX_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

#include <chrono>

#include "common/thread_annotations.h"

namespace zelkapp {

class ZELK_CAPABILITY("mutex") waitable_mutex {
 public:
  waitable_mutex() = default;
  waitable_mutex(const waitable_mutex&) = delete;
  waitable_mutex& operator=(const waitable_mutex&) = delete;

  void lock() ZELK_ACQUIRE();
  void unlock() ZELK_RELEASE();

 private:
  friend class wait_condition;
#ifdef _WIN32
  SRWLOCK lock_ = SRWLOCK_INIT;
#else
  std::mutex lock_;
#endif
};

// What threads holding a waitable_mutex wait on until another one signals.
class wait_condition {
 public:
  wait_condition() = default;
  wait_condition(const wait_condition&) = delete;
  wait_condition& operator=(const wait_condition&) = delete;

  // Releases held until notified (or for no reason: callers check their
  // condition in a loop), then takes it again.
  void wait(waitable_mutex& held) ZELK_REQUIRES(held);
  // The same, ending at deadline at the latest; false once it has passed.
  bool wait_until(waitable_mutex& held, std::chrono::steady_clock::time_point deadline)
      ZELK_REQUIRES(held);
  // Wakes one or every waiting thread; with the lock held or not.
  void notify_one();
  void notify_all();

 private:
#ifdef _WIN32
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
#else
  std::condition_variable changed_;
#endif
};

using waitable_hold = scoped_hold<waitable_mutex>;

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_WAITABLE_MUTEX_H_
