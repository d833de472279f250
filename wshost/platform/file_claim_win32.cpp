#include <windows.h>

#include <utility>

#include "wshost/platform/file_claim.h"

namespace zelkapp {
namespace wshost {

namespace {
// Far past any file's end, where nothing reads or writes.
constexpr DWORD claimed_offset_high = 0x7fffffff;
}  // namespace

bool file_claim::take(const std::filesystem::path& path) {
  drop();
  // Sharing everything: the claim must stop nobody from writing, moving or
  // deleting the file.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;  // nothing to claim
  unique_win32_handle held(file);
  OVERLAPPED at{};
  at.OffsetHigh = claimed_offset_high;
  if (!LockFileEx(held.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return false;
  file_ = std::move(held);
  return true;
}

void file_claim::drop() { file_.reset(); }

}  // namespace wshost
}  // namespace zelkapp
