#include <fcntl.h>
#include <sys/file.h>

#include <utility>

#include "wshost/platform/file_claim.h"

namespace zelkapp {
namespace wshost {

bool file_claim::take(const std::filesystem::path& path) {
  drop();
  unique_fd held(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!held) return true;  // nothing to claim
  if (flock(held.get(), LOCK_EX | LOCK_NB) != 0) return false;
  file_ = std::move(held);
  return true;
}

void file_claim::drop() { file_.reset(); }

}  // namespace wshost
}  // namespace zelkapp
