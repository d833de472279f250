// Job: the lock of the module and the host: a mutex, the guard that holds it
// for a scope (mutex_lock), and a condition to wait on with it.
// Owner: whoever declares the mutex; it guards nothing of its own, its owner
// marks what it guards (ZELK_GUARDED_BY).
// Threads: any thread; not re-entrant (critical_section_lock.h is).
//
// On Windows a slim reader/writer lock and a condition variable, which take,
// wait and wake without a kernel object (under Wine, where each use of one is
// a round trip to the Wine server, they stay in the process); elsewhere
// std::mutex and std::condition_variable.
#ifndef ZELKAPP_COMMON_MUTEX_H_
#define ZELKAPP_COMMON_MUTEX_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

#include <chrono>

#include "common/thread_annotations.h"

namespace zelkapp {

// BasicLockable, so std::condition_variable_any waits on it as well.
class ZELK_CAPABILITY("mutex") mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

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

// Holds a mutex for its scope.
using mutex_lock = scoped_hold<mutex>;

// What threads holding a mutex wait on until another one signals.
class wait_condition {
 public:
  wait_condition() = default;
  wait_condition(const wait_condition&) = delete;
  wait_condition& operator=(const wait_condition&) = delete;

  // Releases held until notified (or for no reason: callers check their
  // condition in a loop), then takes it again.
  void wait(mutex& held) ZELK_REQUIRES(held);
  // The same, ending at deadline at the latest; false once it has passed.
  bool wait_until(mutex& held, std::chrono::steady_clock::time_point deadline) ZELK_REQUIRES(held);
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

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_MUTEX_H_
