#include "wshost/log/log_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zelkapp {
namespace wshost {

namespace {

// Minutes east of UTC at that moment. Worked out from the two broken-down
// times rather than with strftime's %z, which some C runtimes fill with the
// zone's name.
int utc_offset_minutes(const std::tm& local, const std::tm& utc) {
  int days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  return days * 24 * 60 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
}

}  // namespace

std::string log_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<milliseconds>(when.time_since_epoch());
  auto seconds_part = duration_cast<seconds>(since_epoch);
  if (seconds_part > since_epoch) seconds_part -= seconds(1);  // before 1970
  const long long millis = (since_epoch - seconds_part).count();
  const std::time_t t = static_cast<std::time_t>(seconds_part.count());
  std::tm local{}, utc{};
#ifdef _WIN32
  localtime_s(&local, &t);
  gmtime_s(&utc, &t);
#else
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
#endif
  const int offset = utc_offset_minutes(local, utc);
  const int magnitude = std::abs(offset);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld%c%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, millis, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string log_time_now() { return log_time(std::chrono::system_clock::now()); }

}  // namespace wshost
}  // namespace zelkapp
