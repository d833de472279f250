// Job: the host's own log: one line per event (listening, connection opened or closed, refusals,
// shutdown), each beginning with its time and the process, carried to its destination by a
// line_writer. Owner: none; plain functions over the log's state in host_log.cpp, which is never
// destroyed. Threads: any; `log_state::lock`, in host_log.cpp, is held while a line is handed to
// the writer (never while it is written), so lines from different threads never interleave.
#ifndef ZELKAPP_WSHOST_LOG_HOST_LOG_H_
#define ZELKAPP_WSHOST_LOG_HOST_LOG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "wshost/log/line_destination.h"
#include "wshost/log/log_time.h"

namespace zelkapp {
namespace wshost {

// On standard error, so the line never mixes into the request and reply texts the module writes
// to standard output; or, once log_to() names one, in a file of its own (the window-less host has
// no standard error). A thread of the log's own writes the lines, so a destination that stops
// taking text (a console whose user selects text, a pipe nobody reads) holds up no thread that
// logs: past host_log_buffer_bytes waiting, the oldest lines are dropped, counted in
// log_dropped() and told in a line where writing resumes.
void log_line(const std::string& text);

// What each line says after its time: "wshost[PID]: ", the process that logs it.
std::string host_log_tag();

// From now on the lines go to destination; null: to standard error again. The lines logged
// before go to the earlier destination first, which is waited for up to log_flush_limit.
void log_to(std::unique_ptr<line_destination> destination);

// Lines the log lost since the start because its destination did not keep up.
std::uint64_t log_dropped();

// Waits up to limit until every line logged so far is written, for the end of the process, which
// loses what is still waiting; false when the destination did not take them in time.
bool flush_log(std::chrono::milliseconds limit);

// What the log holds for a destination that takes nothing: as much as a pipe does.
inline constexpr std::size_t host_log_buffer_bytes = 64 * 1024;
// How long log_to() and the end of the host wait for the destination.
inline constexpr std::chrono::seconds log_flush_limit{2};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_HOST_LOG_H_
