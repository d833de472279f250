#include <windows.h>
// The C runtime's descriptors.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/win32_handles.h"
#include "wshost/stdout_capture.h"

namespace zelkapp {
namespace wshost {

namespace {

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// h held, or an empty holder for either of the values that say "none".
unique_win32_handle taken(HANDLE h) { return unique_win32_handle(valid(h) ? h : nullptr); }

// A copy of h that this process owns and does not pass on to child processes.
unique_win32_handle own_copy(HANDLE h) {
  HANDLE copy = nullptr;
  if (!valid(h) || !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS))
    return unique_win32_handle();
  return taken(copy);
}

std::string error_text(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// Makes h (which the runtime then owns) the C runtime's descriptor 1 and the
// standard output handle. Text mode, as descriptor 1 starts: the module's
// lines keep their "\r\n".
bool make_stdout(unique_win32_handle h) {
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

// The standard output handle as it was before the host took it.
class handle_destination : public line_destination {
 public:
  explicit handle_destination(unique_win32_handle h) : handle_(std::move(h)) {}
  bool write(const std::vector<std::string>& lines, std::string& error) override {
    if (!handle_) return true;
    return write_lines(lines, error, [this](const char* data, std::size_t size, std::string& e) {
      DWORD written = 0;
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
      if (WriteFile(handle_.get(), data, n, &written, nullptr) && written > 0) {
        return static_cast<std::size_t>(written);
      }
      e = error_text("standard output");
      return std::size_t{0};
    });
  }

 private:
  unique_win32_handle handle_;
};

}  // namespace

struct stdout_capture::handles {
  unique_win32_handle original;  // empty: the process had no standard output
  unique_win32_handle read_end;
};

std::unique_ptr<stdout_capture> stdout_capture::take(std::string& error) {
  std::fflush(stdout);
  auto h = std::make_unique<handles>();
  // A copy: moving the pipe onto descriptor 1 closes the handle it had.
  h->original = own_copy(GetStdHandle(STD_OUTPUT_HANDLE));
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 64 * 1024)) {
    error = error_text("cannot make a pipe for standard output");
    return nullptr;
  }
  h->read_end = taken(read_end);
  if (!make_stdout(taken(write_end))) {
    error = error_text("cannot make a pipe the standard output");
    return nullptr;
  }
  std::unique_ptr<stdout_capture> capture(new stdout_capture);
  capture->handles_ = std::move(h);
  return capture;
}

stdout_capture::~stdout_capture() { release(); }

std::size_t stdout_capture::read(char* buffer, std::size_t n) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
  for (;;) {
    DWORD got = 0;
    // Fails with ERROR_BROKEN_PIPE once the write end is closed; a write of
    // no bytes reads as success with none.
    if (!ReadFile(handles_->read_end.get(), buffer, want, &got, nullptr)) return 0;
    if (got > 0) return got;
  }
}

std::unique_ptr<line_destination> stdout_capture::original() const {
  return std::make_unique<handle_destination>(own_copy(handles_->original.get()));
}

void stdout_capture::release() {
  if (released_) return;
  released_ = true;
  std::fflush(stdout);
  unique_win32_handle back = own_copy(handles_->original.get());
  if (!back) {
    back = taken(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
  }
  // Replacing descriptor 1 closes the pipe's last write end.
  if (back && make_stdout(std::move(back))) return;
  _close(1);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
}

}  // namespace wshost
}  // namespace zelkapp
