#include "wshost/host_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace zelkapp {
namespace wshost {

void log_line(const std::string& text) {
  static std::mutex lock;
  const std::time_t now = std::time(nullptr);
  char stamp[32] = "";
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &now);
#else
  localtime_r(&now, &parts);
#endif
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  std::lock_guard<std::mutex> lk(lock);
  std::fprintf(stderr, "%s wshost: %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

}  // namespace wshost
}  // namespace zelkapp
