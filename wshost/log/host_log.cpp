#include "wshost/log/host_log.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/no_destructor.h"
#include "common/thread_annotations.h"

namespace zelkapp {
namespace wshost {
namespace {

// Built on first use and never destroyed: threads may still log while the
// process ends.
struct log_state {
  // Held while a line is written, so that lines from different threads never
  // interleave.
  mutex lock;
  std::unique_ptr<line_destination> destination ZELK_GUARDED_BY(lock);
};

log_state& state() {
  static no_destructor<log_state> s;
  return *s;
}

void write_line(log_state& s, const char* stamp, const std::string& text) ZELK_REQUIRES(s.lock) {
  if (s.destination) {
    // A file that takes no more lines has nowhere to report it either.
    std::string error;
    s.destination->write({std::string(stamp) + " wshost: " + text + line_end}, error);
    return;
  }
  std::fprintf(stderr, "%s wshost: %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

}  // namespace

std::string log_time(std::time_t when) {
  char stamp[32] = "";
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &when);
#else
  localtime_r(&when, &parts);
#endif
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  return stamp;
}

void log_line(const std::string& text) {
  const std::string stamp = log_time(std::time(nullptr));
  log_state& s = state();
  mutex_lock lk(s.lock);
  write_line(s, stamp.c_str(), text);
}

void log_to(std::unique_ptr<line_destination> d) {
  log_state& s = state();
  // The old destination is closed outside the lock.
  std::unique_ptr<line_destination> before;
  {
    mutex_lock lk(s.lock);
    before = std::exchange(s.destination, std::move(d));
  }
}

}  // namespace wshost
}  // namespace zelkapp
