#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "common/unique_fd.h"
#include "wshost/stdout_capture.h"

namespace zelkapp {
namespace wshost {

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

// Descriptor 1 as it was before the host took it.
class descriptor_destination : public line_destination {
 public:
  explicit descriptor_destination(unique_fd fd) : fd_(std::move(fd)) {}
  bool write(const std::vector<std::string>& lines, std::string& error) override {
    if (!fd_) return true;
    return write_lines(lines, error, [this](const char* data, std::size_t size, std::string& e) {
      for (;;) {
        const ssize_t n = ::write(fd_.get(), data, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n < 0 && errno == EINTR) continue;
        e = std::string("standard output: ") + std::strerror(errno);
        return std::size_t{0};
      }
    });
  }

 private:
  unique_fd fd_;
};

}  // namespace

struct stdout_capture::handles {
  unique_fd original;  // empty: the process had no standard output
  unique_fd read_end;
};

std::unique_ptr<stdout_capture> stdout_capture::take(std::string& error) {
  std::fflush(stdout);
  auto h = std::make_unique<handles>();
  h->original = above_standard(1);
  int ends[2];
  if (pipe(ends) != 0) {
    error = std::string("cannot make a pipe for standard output: ") + std::strerror(errno);
    return nullptr;
  }
  h->read_end = moved_above_standard(unique_fd(ends[0]));
  const unique_fd write_end = moved_above_standard(unique_fd(ends[1]));
  if (!h->read_end || !write_end || dup2(write_end.get(), 1) < 0) {
    error = std::string("cannot make a pipe the standard output: ") + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<stdout_capture> capture(new stdout_capture);
  capture->handles_ = std::move(h);
  return capture;
}

stdout_capture::~stdout_capture() { release(); }

std::size_t stdout_capture::read(char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(handles_->read_end.get(), buffer, n);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

std::unique_ptr<line_destination> stdout_capture::original() const {
  return std::make_unique<descriptor_destination>(above_standard(handles_->original.get()));
}

void stdout_capture::release() {
  if (released_) return;
  released_ = true;
  std::fflush(stdout);
  const unique_fd null_device(handles_->original ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC));
  const int back = handles_->original ? handles_->original.get() : null_device.get();
  // Replacing descriptor 1 closes the pipe's last write end.
  if (back >= 0) {
    dup2(back, 1);
  } else {
    close(1);
  }
}

}  // namespace wshost
}  // namespace zelkapp
