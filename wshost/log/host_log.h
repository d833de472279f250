// Job: the host's own log: one line per event (listening, connection opened or closed, refusals,
// shutdown).
// Owner: none; plain functions over the log's state in host_log.cpp.
// Threads: any; `log_state::lock`, in host_log.cpp, is held while one line is written, and guards
// the destination, so lines from different threads never interleave.
#ifndef ZELKAPP_WSHOST_LOG_HOST_LOG_H_
#define ZELKAPP_WSHOST_LOG_HOST_LOG_H_

#include <ctime>
#include <memory>
#include <string>

#include "wshost/log/line_destination.h"

namespace zelkapp {
namespace wshost {

// On standard error, so the line never mixes into the request and reply texts the module writes
// to standard output; or, once log_to() names one, in a file of its own (the window-less host has
// no standard error).
void log_line(const std::string& text);

// A moment as the log's lines show theirs, in local time: 2027-01-02 18:50:01.
std::string log_time(std::time_t when);

// From now on the lines go to destination; null: to standard error again.
void log_to(std::unique_ptr<line_destination> destination);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_HOST_LOG_H_
