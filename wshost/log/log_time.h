// Job: the time at the start of each line the host writes to a log file.
// Owner: none; plain functions.
// Threads: any.
#ifndef ZELKAPP_WSHOST_LOG_LOG_TIME_H_
#define ZELKAPP_WSHOST_LOG_LOG_TIME_H_

#include <chrono>
#include <string>

namespace zelkapp {
namespace wshost {

// ISO 8601 in local time with milliseconds and the zone's offset from UTC,
// 2027-01-02T18:50:01.123+01:00, so that lines of different logs (and of
// hosts in different zones) can be matched.
std::string log_time(std::chrono::system_clock::time_point when);
std::string log_time_now();

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_LOG_TIME_H_
