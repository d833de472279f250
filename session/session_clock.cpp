#include "session/session_clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

namespace websocket_session {
namespace {

// The calendar clock in whole seconds. On Windows the C runtime's time() reads
// the system time and then the time zone too, which under Wine reads the zone
// file on every call; the system time alone gives the same second.
time_value calendar_seconds() {
#ifdef _WIN32
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // 100-nanosecond ticks since 1601-01-01, which lies 11644473600 s before 1970.
  return ticks / 10000000 - 11644473600;
#else
  return static_cast<time_value>(std::time(nullptr));
#endif
}

}  // namespace

time_value session_clock::now() const {
  if (is_set_.load()) return set_time_.load();
  return calendar_seconds();
}

void session_clock::set(time_value t) {
  set_time_.store(t);
  is_set_.store(true);
}

void session_clock::reset() { is_set_.store(false); }

void session_clock::advance(time_value seconds) { set_time_.fetch_add(seconds); }

}  // namespace websocket_session
