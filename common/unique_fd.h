// An owning holder of a POSIX file descriptor (POSIX only). Descriptor 0 is a
// descriptor like any other, so -1 rather than a zero value is the empty one.
// It closes what it holds on every path out of its scope; movable, not
// copyable. Owner: whoever holds the holder. No lock: a holder is used by one
// thread at a time.
#ifndef ZELKAPP_COMMON_UNIQUE_FD_H_
#define ZELKAPP_COMMON_UNIQUE_FD_H_

#include <unistd.h>

namespace zelkapp {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes what is held and keeps fd instead. Not retried on EINTR: the
  // descriptor is gone either way on the systems the host runs on.
  void reset(int fd = -1) {
    const int old = fd_;
    fd_ = fd < 0 ? -1 : fd;
    if (old >= 0) ::close(old);
  }
  // Hands the descriptor on without closing it.
  int release() {
    const int old = fd_;
    fd_ = -1;
    return old;
  }

 private:
  int fd_ = -1;
};

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_UNIQUE_FD_H_
