// A re-entrant lock for the module's process-wide tables, and the scope guard
// through which every locked operation takes it. On Windows it owns one
// critical section; elsewhere (the portable build and its tests) a recursive
// mutex stands in, with the same re-entrancy for the thread that holds it.
#ifndef ZELKAPP_COMMON_CRITICAL_SECTION_LOCK_H_
#define ZELKAPP_COMMON_CRITICAL_SECTION_LOCK_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

namespace zelkapp {

class critical_section_lock {
 public:
  critical_section_lock();
  ~critical_section_lock();
  critical_section_lock(const critical_section_lock&) = delete;
  critical_section_lock& operator=(const critical_section_lock&) = delete;

  void enter();
  void leave();

 private:
#ifdef _WIN32
  CRITICAL_SECTION section_;
#else
  std::recursive_mutex section_;
#endif
};

// Enters the lock for the lifetime of the guard, so every path out of the
// scope leaves it.
class auto_lock {
 public:
  explicit auto_lock(critical_section_lock& lock) : lock_(lock) { lock_.enter(); }
  ~auto_lock() { lock_.leave(); }
  auto_lock(const auto_lock&) = delete;
  auto_lock& operator=(const auto_lock&) = delete;

 private:
  critical_section_lock& lock_;
};

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_CRITICAL_SECTION_LOCK_H_
