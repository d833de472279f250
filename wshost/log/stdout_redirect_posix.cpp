#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "wshost/log/stdout_redirect_platform.h"

namespace zelkapp {
namespace wshost {
namespace stdout_platform {

namespace {

// A descriptor above the standard three, closed on exec; empty when fd is -1.
unique_fd above_standard(int fd) {
  if (fd < 0) return unique_fd();
  return unique_fd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

// fd moved above the standard three, out of the way of descriptor 1 in case
// the process started without one (fd itself may be 1, and is closed before
// anything is put there).
unique_fd moved_above_standard(unique_fd fd) { return above_standard(fd.get()); }

}  // namespace

os_handle copy_standard_output() { return above_standard(1); }

os_handle copy_standard_error() { return above_standard(2); }

os_handle own_copy(const os_handle& h) { return above_standard(h.get()); }

bool make_pipe(os_handle& read_end, os_handle& write_end) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  read_end = moved_above_standard(unique_fd(ends[0]));
  write_end = moved_above_standard(unique_fd(ends[1]));
  return true;
}

bool make_standard_output(os_handle h) { return dup2(h.get(), 1) >= 0; }

void restore_standard_output(const os_handle& original) {
  const unique_fd null_device(original ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC));
  const int back = original ? original.get() : null_device.get();
  if (back >= 0) {
    dup2(back, 1);
  } else {
    close(1);
  }
}

std::size_t read_some(const os_handle& h, char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(h.get(), buffer, n);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

std::size_t write_some(const os_handle& h, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(h.get(), data, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

std::string error_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace stdout_platform
}  // namespace wshost
}  // namespace zelkapp
