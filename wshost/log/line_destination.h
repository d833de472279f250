// Job: where the request log's lines, and the host's own log once log_to() names one, end up: a
// file (rotating_file) or the standard output the host had before it took it (stdout_redirect).
// Owner: whoever writes lines to it: the request log sink, or the host's log once log_to() names
// it.
// Threads: one caller at a time, the sink's writer thread or the host's log under its lock, so an
// implementation needs no lock; a write may block for as long as its destination does.
#ifndef ZELKAPP_WSHOST_LOG_LINE_DESTINATION_H_
#define ZELKAPP_WSHOST_LOG_LINE_DESTINATION_H_

#include <cstddef>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

// How a line ends in every destination: as the C runtime's text mode ends
// the module's own lines and the host's standard error.
#ifdef _WIN32
inline constexpr const char* line_end = "\r\n";
#else
inline constexpr const char* line_end = "\n";
#endif

class line_destination {
 public:
  virtual ~line_destination() = default;
  // Writes the lines in order, each one whole; false with a reason when
  // some could not be written.
  virtual bool write(const std::vector<std::string>& lines, std::string& error) = 0;
  // After a write of `batch` lines that returned false: how many of them were
  // lost. A destination that cannot tell counts them all.
  virtual std::size_t lost_in_last_write(std::size_t batch) const { return batch; }
};

// Writes the lines as one text, with as many calls of
// write_some(data, size, error) as it takes: each writes a start of what it is
// given and returns its size, or 0 with error set when it could write nothing.
template <class WriteSome>
bool write_lines(const std::vector<std::string>& lines, std::string& error, WriteSome write_some) {
  std::string text;
  for (const std::string& line : lines) text += line;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = write_some(text.data() + at, text.size() - at, error);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_LINE_DESTINATION_H_
