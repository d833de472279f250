#include "wshost/log/host_log.h"

#include <cstdio>
#include <ctime>
#include <utility>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "common/mutex.h"
#include "common/no_destructor.h"
#include "common/thread_annotations.h"
#include "wshost/log/line_writer.h"
#include "wshost/log/stdout_redirect.h"

namespace zelkapp {
namespace wshost {
namespace {

using std::chrono::system_clock;

std::string stamped(const std::string& text) {
  // Two hosts may write one file (two installations, a console host beside the one started at
  // log-on): the process tells their lines apart.
  static const std::string tag = host_log_tag();
  return log_time(system_clock::now()) + " " + tag + text + line_end;
}

std::string dropped_line(std::uint64_t lines) {
  return stamped(std::to_string(lines) +
                 " lines of the host log dropped here: its destination did not keep up");
}

std::shared_ptr<line_writer> start_writer(std::unique_ptr<line_destination> destination) {
  // A destination that takes no more lines has nowhere to report it either.
  return std::make_shared<line_writer>(
      std::move(destination), line_writer::limits{host_log_buffer_bytes, host_log_buffer_bytes},
      dropped_line, nullptr);
}

// Built on first use and never destroyed: threads may still log while the
// process ends.
struct log_state {
  // Held while a line is handed to the writer, so that log_to() never takes
  // the writer away from under a line.
  mutex lock;
  std::shared_ptr<line_writer> writer ZELK_GUARDED_BY(lock);  // started by the first line
  std::uint64_t dropped_earlier ZELK_GUARDED_BY(lock) = 0;    // by writers log_to() replaced
};

log_state& state() {
  static no_destructor<log_state> s;
  return *s;
}

line_writer& current_writer(log_state& s) ZELK_REQUIRES(s.lock) {
  if (!s.writer) s.writer = start_writer(standard_error());
  return *s.writer;
}

}  // namespace

std::string host_log_tag() {
#ifdef _WIN32
  const long long pid = _getpid();
#else
  const long long pid = getpid();
#endif
  return "wshost[" + std::to_string(pid) + "]: ";
}

void log_line(const std::string& text) {
  const std::string line = stamped(text);
  log_state& s = state();
  mutex_lock lk(s.lock);
  current_writer(s).append(line);
}

void log_to(std::unique_ptr<line_destination> d) {
  log_state& s = state();
  std::shared_ptr<line_writer> before;
  {
    mutex_lock lk(s.lock);
    before = std::exchange(s.writer, start_writer(d ? std::move(d) : standard_error()));
    // Lines are dropped as they are added, and none is added to it any more.
    if (before) s.dropped_earlier += before->dropped();
  }
  if (!before) return;
  before->finish();
  before->stop(log_flush_limit);
}

std::uint64_t log_dropped() {
  log_state& s = state();
  mutex_lock lk(s.lock);
  return s.dropped_earlier + (s.writer ? s.writer->dropped() : 0);
}

bool flush_log(std::chrono::milliseconds limit) {
  log_state& s = state();
  std::shared_ptr<line_writer> writer;
  {
    mutex_lock lk(s.lock);
    writer = s.writer;
  }
  return !writer || writer->flush(limit);
}

}  // namespace wshost
}  // namespace zelkapp
