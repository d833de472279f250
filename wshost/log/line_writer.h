// Job: lines on their way to a destination that may stop taking text: a bounded buffer that any
// thread fills without waiting, and a thread of its own that empties it into the destination.
// Owner: the request log sink and the host's log each own one; the writer thread shares its state
// and may outlive it, left blocked on a destination that takes nothing more.
// Threads: append, dropped and flush from any thread; their state under one lock, never held while
// the destination is written.
#ifndef ZELKAPP_WSHOST_LOG_LINE_WRITER_H_
#define ZELKAPP_WSHOST_LOG_LINE_WRITER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "wshost/log/line_destination.h"

namespace zelkapp {
namespace wshost {

// When the buffer is full its oldest lines are dropped and counted (a
// line_buffer), so the side that appends never waits for the destination. The
// writer takes every buffered line at once and writes it on, heading the first
// lines after a loss with a notice that says how many were dropped.
class line_writer {
 public:
  struct limits {
    std::size_t buffer_bytes = 1024 * 1024;
    std::size_t longest_line = 64 * 1024;
  };
  // The line, with its end, that stands in the destination for `lines` lost
  // just before it.
  using notice_function = std::function<std::string(std::uint64_t lines)>;
  // Told the reason when a write fails after one that did not.
  using failure_function = std::function<void(const std::string& error)>;
  // Put before each line as it is appended, and before a notice (in a file,
  // the time); empty: the lines go on as they came.
  using head_function = std::function<std::string()>;
  // Told on the writer thread each time the destination loses lines (a full
  // disk, a file at its cap that cannot be moved on): the count so far and why
  // the latest were lost.
  using loss_function = std::function<void(std::uint64_t lost, const std::string& reason)>;

  // A null destination is one that attach() gives later; until then the
  // lines wait in the buffer.
  line_writer(std::unique_ptr<line_destination> destination, limits l, notice_function notice,
              failure_function failed, head_function head = nullptr, loss_function lost = nullptr);
  // Stops as stop() with no time for the writer.
  ~line_writer();
  line_writer(const line_writer&) = delete;
  line_writer& operator=(const line_writer&) = delete;

  // Every line that bytes complete is buffered for the writer; the text after
  // the last "\n" waits for the rest of its line. Returns the lines dropped
  // so far.
  std::uint64_t append(std::string_view bytes);
  // At the end of the input: the text still waiting becomes a line, and the
  // writer ends once it has written every line.
  void finish();
  // For a writer started without one: where the lines go from now on.
  void attach(std::unique_ptr<line_destination> destination);
  // Lines dropped so far, for any cause: the buffer's and the destination's.
  std::uint64_t dropped() const;

  // Waits up to limit until every line appended so far is written; false when
  // the destination did not take them in time.
  bool flush(std::chrono::milliseconds limit);
  // For after finish(): waits up to limit for the writer to end. False when it
  // did not: it is left to go on by itself, as the destination may never take
  // another byte, and the lines still buffered are lost when the process ends.
  bool stop(std::chrono::milliseconds limit);

 private:
  struct shared;
  std::shared_ptr<shared> shared_;
  std::thread writer_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_LINE_WRITER_H_
