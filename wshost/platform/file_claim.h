// Job: a host's mark on a log file it writes, by which a second host that opens the same file
// learns that the file is another host's too.
// Owner: the rotating file that writes the file.
// Threads: that file's writer; not locked.
#ifndef ZELKAPP_WSHOST_PLATFORM_FILE_CLAIM_H_
#define ZELKAPP_WSHOST_PLATFORM_FILE_CLAIM_H_

#include <filesystem>

#ifdef _WIN32
#include "common/win32_handles.h"
#else
#include "common/unique_fd.h"
#endif

namespace zelkapp {
namespace wshost {

// An exclusive lock that no other program takes: on Windows a byte range far
// past the end of any log (so that writes and reads never meet it), natively
// flock. It goes with the file when the file is renamed, and ends when the
// claim is dropped or the process ends.
class file_claim {
 public:
  // Claims path: false when another claim holds it, as another host writes
  // the file. A file that cannot be opened is claimed by nobody: true.
  bool take(const std::filesystem::path& path);
  void drop();

 private:
#ifdef _WIN32
  unique_win32_handle file_;
#else
  unique_fd file_;
#endif
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_PLATFORM_FILE_CLAIM_H_
