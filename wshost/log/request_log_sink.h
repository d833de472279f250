// Job: carries the request log from standard output's pipe to its destination.
// Owner: the request log output; runs two threads of its own and a line_writer.
// Threads: their shared state under one lock, never held while reading the pipe or writing out.
#ifndef ZELKAPP_WSHOST_LOG_REQUEST_LOG_SINK_H_
#define ZELKAPP_WSHOST_LOG_REQUEST_LOG_SINK_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "wshost/log/line_destination.h"
#include "wshost/log/line_writer.h"

namespace zelkapp {
namespace wshost {

// A destination which stops taking text (a console whose user selects text, a
// pipe nobody reads) never holds up the module threads writing it. In memory:
// the buffer, the batch being written and one unfinished line, each bounded.
class request_log_sink {
 public:
  // Reads up to n bytes into buffer, waiting for some; 0 at the end of input.
  using read_function = std::function<std::size_t(char* buffer, std::size_t n)>;
  // A line for the host's log.
  using log_function = std::function<void(const std::string& line)>;

  struct limits {
    std::size_t buffer_bytes = 1024 * 1024;
    std::size_t longest_line = 64 * 1024;
    std::chrono::milliseconds report_interval = std::chrono::seconds(10);
    // After a read that brought whole lines the drain waits this long before
    // the next, so that while the module is busy one read takes the lines of
    // many messages: each read of the pipe costs round trips to the Wine
    // server. The pipe holds far more than the module writes meanwhile.
    std::chrono::milliseconds gather = std::chrono::milliseconds(2);
    // Put before each line as it is read (in a file, its time); null: the
    // lines go on as they came.
    std::function<std::string()> head;
  };

  // Starts the threads. The drain reads the pipe into a line_writer,
  // gathering what comes in a moment into one read, and never waits on the
  // destination; when the writer's buffer is full the oldest lines are
  // dropped and counted, and the request log says how many where writing
  // resumes (dropped_notice); lines the destination loses (a full disk, a file
  // at its cap that cannot be moved on) are counted too. The reporter puts the
  // drops in the host's log, at most once per report interval. A null
  // destination is one that attach() gives later; until then lines wait in
  // the buffer.
  request_log_sink(read_function read, std::unique_ptr<line_destination> destination,
                   log_function log, limits l);
  // Stops as stop() with no time for the writer.
  ~request_log_sink();
  request_log_sink(const request_log_sink&) = delete;
  request_log_sink& operator=(const request_log_sink&) = delete;

  // For a sink started without one: where the lines go from now on.
  void attach(std::unique_ptr<line_destination> destination);

  // Lines dropped so far, for any cause.
  std::uint64_t dropped() const;

  // For after the input was ended (the pipe's write end closed): waits up to
  // limit for the drain to read the rest and for the writer to write every
  // line. False when the writer did not finish: it is left to go on by
  // itself, as the destination may never take another byte, and the lines
  // still buffered are lost when the process ends.
  bool stop(std::chrono::milliseconds limit);

  // The line that stands in the request log for lines it lost.
  static std::string dropped_notice(std::uint64_t lines);

 private:
  struct shared;
  std::shared_ptr<shared> shared_;
  std::thread drain_, reporter_;
  bool stopped_ = false;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_REQUEST_LOG_SINK_H_
