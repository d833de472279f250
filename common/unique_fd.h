// Job: the holder of a POSIX file descriptor (POSIX only). Descriptor 0 is a
// descriptor like any other, so -1 rather than a zero value is the empty one,
// and any negative value is taken as empty.
// Owner: whoever holds the holder.
// Threads: a holder is used by one thread at a time; no lock.
#ifndef ZELKAPP_COMMON_UNIQUE_FD_H_
#define ZELKAPP_COMMON_UNIQUE_FD_H_

#include <unistd.h>

#include "common/unique_handle.h"

namespace zelkapp {

struct file_descriptor_traits {
  using type = int;
  static constexpr int empty() { return -1; }
  static bool is_held(int fd) { return fd >= 0; }
  // Not retried on EINTR: the descriptor is gone either way on the systems
  // the host runs on.
  static void close(int fd) { ::close(fd); }
};

using unique_fd = unique_handle<file_descriptor_traits>;

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_UNIQUE_FD_H_
