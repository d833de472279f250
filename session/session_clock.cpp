#include "session/session_clock.h"

#include <ctime>

namespace websocket_session {

time_value session_clock::now() const {
  if (is_set_.load()) return set_time_.load();
  return static_cast<time_value>(std::time(nullptr));
}

void session_clock::set(time_value t) {
  set_time_.store(t);
  is_set_.store(true);
}

void session_clock::reset() { is_set_.store(false); }

void session_clock::advance(time_value seconds) { set_time_.fetch_add(seconds); }

}  // namespace websocket_session
