// Job: the host's hold on the process's standard output, turned into a pipe the request log reads;
// and standard error as a destination of the host's own log.
// Owner: the request log output, shared with its drain thread (which never reads a closed pipe).
// Threads: one takes and releases, the drain thread reads; no lock.
#ifndef ZELKAPP_WSHOST_LOG_STDOUT_REDIRECT_H_
#define ZELKAPP_WSHOST_LOG_STDOUT_REDIRECT_H_

#include <cstddef>
#include <memory>
#include <string>

#include "wshost/log/line_destination.h"

namespace zelkapp {
namespace wshost {

// The steps are the same on both systems; what differs is behind
// stdout_redirect_platform.h.
class stdout_redirect {
 public:
  // Keeps the original destination for the host and makes a pipe's write end
  // the standard output: on Windows the standard handle and the C runtime's
  // descriptor 1 (which the module shares when it uses the same runtime; a
  // runtime of its own reads the standard handle when the module loads, so
  // take() comes before that), on POSIX descriptor 1. stdout keeps the C
  // runtime's buffering: the module flushes it after every request and reply.
  // Null with a reason when standard output could not be taken.
  static std::unique_ptr<stdout_redirect> take(std::string& error);
  // Releases standard output if that was not done yet, and closes the pipe.
  ~stdout_redirect();
  stdout_redirect(const stdout_redirect&) = delete;
  stdout_redirect& operator=(const stdout_redirect&) = delete;

  // What was written to standard output, up to n bytes; waits for some; 0
  // once every write end is closed.
  std::size_t read(char* buffer, std::size_t n);
  // The standard output the process had before, as a destination of its own
  // (it stays usable after the capture ends). When there was none, the lines
  // go nowhere.
  std::unique_ptr<line_destination> original() const;
  // Flushes the C runtime's stdout into the pipe and makes the original
  // destination the standard output again, which closes the pipe's write end,
  // so that the reader sees the end.
  void release();

 private:
  stdout_redirect() = default;
  struct handles;
  std::unique_ptr<handles> handles_;
  bool released_ = false;
};

// The process's standard error as it is now, written through the system's
// handle; when there is none (the window-less host), the lines go nowhere.
std::unique_ptr<line_destination> standard_error();

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_STDOUT_REDIRECT_H_
