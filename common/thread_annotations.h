// Job: clang's thread-safety annotations, so the compiler checks which lock
// guards which member (-Wthread-safety; other compilers see nothing), and the
// scope guard of every lock (mutex.h, critical_section_lock.h).
// Owner: none; no state of its own. Threads: any.
#ifndef ZELKAPP_COMMON_THREAD_ANNOTATIONS_H_
#define ZELKAPP_COMMON_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define ZELK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELK_THREAD_ANNOTATION(x)
#endif

#define ZELK_CAPABILITY(x) ZELK_THREAD_ANNOTATION(capability(x))
#define ZELK_SCOPED_CAPABILITY ZELK_THREAD_ANNOTATION(scoped_lockable)
#define ZELK_GUARDED_BY(x) ZELK_THREAD_ANNOTATION(guarded_by(x))
#define ZELK_PT_GUARDED_BY(x) ZELK_THREAD_ANNOTATION(pt_guarded_by(x))
#define ZELK_REQUIRES(...) ZELK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZELK_EXCLUDES(...) ZELK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZELK_ACQUIRE(...) ZELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZELK_RELEASE(...) ZELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZELK_RETURN_CAPABILITY(x) ZELK_THREAD_ANNOTATION(lock_returned(x))
#define ZELK_NO_THREAD_SAFETY_ANALYSIS ZELK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zelkapp {

// Holds a lock (anything with lock() and unlock()) for its scope, so every
// path out of the scope releases it.
template <typename Lock>
class ZELK_SCOPED_CAPABILITY scoped_hold {
 public:
  explicit scoped_hold(Lock& lock) ZELK_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~scoped_hold() ZELK_RELEASE() { lock_.unlock(); }
  scoped_hold(const scoped_hold&) = delete;
  scoped_hold& operator=(const scoped_hold&) = delete;

 private:
  Lock& lock_;
};

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_THREAD_ANNOTATIONS_H_
