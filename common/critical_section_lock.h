// Job: the re-entrant lock of the module's process-wide tables (the component
// cache, the session store, the connection list) and of the components, with
// its scope guard auto_lock.
// Owner: whoever declares the lock; it guards nothing of its own, its owner
// marks what it guards (ZELK_GUARDED_BY).
// Threads: any; the thread that holds it may take it again.
//
// On Windows one critical section; elsewhere (the portable build and its
// tests) a recursive mutex. The analysis knows no re-entrancy: code that takes
// a lock it already holds says so (ZELK_NO_THREAD_SAFETY_ANALYSIS) or calls a
// *_locked function instead. Where no re-entry is needed, mutex.h's mutex is
// the lock.
#ifndef ZELKAPP_COMMON_CRITICAL_SECTION_LOCK_H_
#define ZELKAPP_COMMON_CRITICAL_SECTION_LOCK_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

#include "common/thread_annotations.h"

namespace zelkapp {

class ZELK_CAPABILITY("mutex") critical_section_lock {
 public:
  critical_section_lock();
  ~critical_section_lock();
  critical_section_lock(const critical_section_lock&) = delete;
  critical_section_lock& operator=(const critical_section_lock&) = delete;

  // Enters and leaves the section.
  void lock() ZELK_ACQUIRE();
  void unlock() ZELK_RELEASE();

 private:
#ifdef _WIN32
  CRITICAL_SECTION section_;
#else
  std::recursive_mutex section_;
#endif
};

// Enters the lock for the lifetime of the guard, so every path out of the
// scope leaves it.
using auto_lock = scoped_hold<critical_section_lock>;

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_CRITICAL_SECTION_LOCK_H_
