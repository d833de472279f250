#include <windows.h>
// The C runtime's descriptors.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "wshost/log/stdout_redirect_platform.h"

namespace zelkapp {
namespace wshost {
namespace stdout_platform {

namespace {

// Larger requests are split: ReadFile and WriteFile count in DWORDs.
constexpr std::size_t largest_call = 1 << 20;

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// h held, or an empty holder for either of the values that say "none".
unique_win32_handle taken(HANDLE h) { return unique_win32_handle(valid(h) ? h : nullptr); }

// A copy of h that this process owns and does not pass on to child processes.
unique_win32_handle copy_of(HANDLE h) {
  HANDLE copy = nullptr;
  if (!valid(h) || !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS))
    return unique_win32_handle();
  return taken(copy);
}

}  // namespace

// A copy: moving the pipe onto descriptor 1 closes the handle it had.
os_handle copy_standard_output() { return copy_of(GetStdHandle(STD_OUTPUT_HANDLE)); }

os_handle copy_standard_error() { return copy_of(GetStdHandle(STD_ERROR_HANDLE)); }

os_handle own_copy(const os_handle& h) { return copy_of(h.get()); }

bool make_pipe(os_handle& read_end, os_handle& write_end) {
  HANDLE read_handle = nullptr;
  HANDLE write_handle = nullptr;
  if (!CreatePipe(&read_handle, &write_handle, nullptr, 64 * 1024)) return false;
  read_end = taken(read_handle);
  write_end = taken(write_handle);
  return true;
}

// h (which the runtime then owns) becomes the C runtime's descriptor 1 and the
// standard output handle. Text mode, as descriptor 1 starts: the module's
// lines keep their "\r\n".
bool make_standard_output(os_handle h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h.get()), _O_TEXT);
  if (fd < 0) return false;
  h.release();
  const bool moved = _dup2(fd, 1) == 0;
  _close(fd);
  if (!moved) return false;
  // The runtime's copy may be inheritable; a child process holding the pipe
  // open would keep the reader from ever seeing its end.
  const HANDLE now = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  SetHandleInformation(now, HANDLE_FLAG_INHERIT, 0);
  SetStdHandle(STD_OUTPUT_HANDLE, now);
  return true;
}

void restore_standard_output(const os_handle& original) {
  unique_win32_handle back = copy_of(original.get());
  if (!back) {
    back = taken(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  }
  if (back && make_standard_output(std::move(back))) return;
  _close(1);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
}

std::size_t read_some(const os_handle& h, char* buffer, std::size_t n) {
  const DWORD want = static_cast<DWORD>(std::min(n, largest_call));
  for (;;) {
    DWORD got = 0;
    // Fails with ERROR_BROKEN_PIPE once the write end is closed; a write of
    // no bytes reads as success with none.
    if (!ReadFile(h.get(), buffer, want, &got, nullptr)) return 0;
    if (got > 0) return got;
  }
}

std::size_t write_some(const os_handle& h, const char* data, std::size_t size) {
  DWORD written = 0;
  const DWORD n = static_cast<DWORD>(std::min(size, largest_call));
  if (WriteFile(h.get(), data, n, &written, nullptr) && written > 0) return written;
  return 0;
}

std::string error_text(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace stdout_platform
}  // namespace wshost
}  // namespace zelkapp
