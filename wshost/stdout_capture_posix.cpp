#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "wshost/stdout_capture.h"

namespace zelkapp {
namespace wshost {

namespace {

// A descriptor above the standard three, closed on exec; -1 when fd is -1.
int above_standard(int fd) {
  if (fd < 0) return -1;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Descriptor 1 as it was before the host took it.
class descriptor_destination : public line_destination {
 public:
  explicit descriptor_destination(int fd) : fd_(fd) {}
  ~descriptor_destination() override { close_fd(fd_); }
  bool write(const std::vector<std::string>& lines, std::string& error) override {
    if (fd_ < 0) return true;
    std::string text;
    for (const std::string& l : lines) text += l;
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = std::string("standard output: ") + std::strerror(errno);
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

struct stdout_capture::handles {
  int original = -1;  // -1: the process had no standard output
  int read_end = -1;
};

std::unique_ptr<stdout_capture> stdout_capture::take(std::string& error) {
  std::fflush(stdout);
  auto h = std::make_unique<handles>();
  h->original = above_standard(1);
  int ends[2];
  if (pipe(ends) != 0) {
    error = std::string("cannot make a pipe for standard output: ") + std::strerror(errno);
    close_fd(h->original);
    return nullptr;
  }
  // Out of the way of descriptor 1 in case the process started without one.
  h->read_end = above_standard(ends[0]);
  int write_end = above_standard(ends[1]);
  close(ends[0]);
  close(ends[1]);
  if (h->read_end < 0 || write_end < 0 || dup2(write_end, 1) < 0) {
    error = std::string("cannot make a pipe the standard output: ") + std::strerror(errno);
    close_fd(write_end);
    close_fd(h->read_end);
    close_fd(h->original);
    return nullptr;
  }
  close_fd(write_end);
  std::unique_ptr<stdout_capture> capture(new stdout_capture);
  capture->handles_ = std::move(h);
  return capture;
}

stdout_capture::~stdout_capture() {
  release();
  close_fd(handles_->read_end);
  close_fd(handles_->original);
}

std::size_t stdout_capture::read(char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(handles_->read_end, buffer, n);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

std::unique_ptr<line_destination> stdout_capture::original() const {
  return std::make_unique<descriptor_destination>(above_standard(handles_->original));
}

void stdout_capture::release() {
  if (released_) return;
  released_ = true;
  std::fflush(stdout);
  int back = handles_->original;
  if (back < 0) back = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Replacing descriptor 1 closes the pipe's last write end.
  if (back >= 0) {
    dup2(back, 1);
  } else {
    close(1);
  }
  if (back != handles_->original) close_fd(back);
}

}  // namespace wshost
}  // namespace zelkapp
