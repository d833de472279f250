// Job: the request log between the pipe that standard output became and the log's destination:
// bytes in, whole lines out, bounded in bytes.
// Owner: the request log sink, in the state its threads share.
// Threads: not locked; the request log sink holds its lock around every call.
#ifndef ZELKAPP_WSHOST_LOG_LINE_BUFFER_H_
#define ZELKAPP_WSHOST_LOG_LINE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zelkapp {
namespace wshost {

// When a new line would take it past its capacity the oldest lines are dropped and counted, so the
// side that fills it never waits for the side that empties it. A line is kept whole; only one
// longer than longest_line (far beyond anything the module writes) is cut into pieces of that
// size.
class line_buffer {
 public:
  // longest_line is at most capacity.
  line_buffer(std::size_t capacity, std::size_t longest_line);

  // Every line that bytes complete becomes an entry (with its "\n"), after
  // head (the time it was read, in a file); the text after the last "\n"
  // waits for the rest of its line.
  void append(std::string_view bytes, std::string_view head = {});
  // At the end of the input: the text still waiting becomes a line.
  void finish(std::string_view head = {});
  // Every complete line, oldest first; the buffer is then empty.
  std::vector<std::string> take();

  bool empty() const { return lines_.empty(); }
  // Bytes of the complete lines held.
  std::size_t bytes() const { return bytes_; }
  // Lines dropped since the buffer was made.
  std::uint64_t dropped() const { return dropped_; }

 private:
  void add(std::string line);
  // The text waiting for the rest of its line becomes a line, after head.
  void add_unfinished(std::string_view head);

  const std::size_t capacity_;
  const std::size_t longest_line_;
  std::deque<std::string> lines_;
  std::size_t bytes_ = 0;
  std::string unfinished_;
  std::uint64_t dropped_ = 0;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_LINE_BUFFER_H_
