// Job: the clock that the session store reads.
// Owner: each store owns one.
// Threads: may be read and set from any thread.
#ifndef ZELKAPP_SESSION_SESSION_CLOCK_H_
#define ZELKAPP_SESSION_SESSION_CLOCK_H_

#include <atomic>
#include <cstdint>

namespace websocket_session {

using time_value = std::int64_t;  // seconds since 1970-01-01 00:00:00 UTC

class session_clock {
 public:
  session_clock() = default;
  session_clock(const session_clock&) = delete;
  session_clock& operator=(const session_clock&) = delete;

  // The calendar clock in whole seconds, unless a test has set it: it then
  // stands at the set time until set or advanced again.
  time_value now() const;

  // For tests: the clock stands at t from here on.
  void set(time_value t);
  // For tests: moves a set clock on by the given seconds.
  void advance(time_value seconds);
  // Back to the calendar clock.
  void reset();

 private:
  std::atomic<bool> is_set_{false};
  std::atomic<time_value> set_time_{0};
};

}  // namespace websocket_session

#endif  // ZELKAPP_SESSION_SESSION_CLOCK_H_
