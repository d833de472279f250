#include "wshost/host_log.h"

#include <cstdio>
#include <ctime>

#include "common/thread_annotations.h"

namespace zelkapp {
namespace wshost {
namespace {

// Held while a line is written, so that lines from different threads never
// interleave.
annotated_mutex stderr_lock;

void write_line(const char* stamp, const std::string& text) ZELK_REQUIRES(stderr_lock) {
  std::fprintf(stderr, "%s wshost: %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

}  // namespace

void log_line(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &now);
#else
  localtime_r(&now, &parts);
#endif
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  mutex_lock lk(stderr_lock);
  write_line(stamp, text);
}

}  // namespace wshost
}  // namespace zelkapp
