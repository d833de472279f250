#include <windows.h>
// The C runtime's descriptors.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "wshost/stdout_capture.h"

namespace zelkapp {
namespace wshost {

namespace {

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// A copy of h that this process owns and does not pass on to child processes.
HANDLE own_copy(HANDLE h) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  if (!valid(h) || !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  return copy;
}

void close_handle(HANDLE& h) {
  if (valid(h)) CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
}

std::string error_text(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// Makes h (which the runtime then owns) the C runtime's descriptor 1 and the
// standard output handle. Text mode, as descriptor 1 starts: the module's
// lines keep their "\r\n".
bool make_stdout(HANDLE h) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_TEXT);
  if (fd < 0) {
    CloseHandle(h);
    return false;
  }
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
  explicit handle_destination(HANDLE h) : handle_(h) {}
  ~handle_destination() override { close_handle(handle_); }
  bool write(const std::vector<std::string>& lines, std::string& error) override {
    if (!valid(handle_)) return true;
    std::string text;
    for (const std::string& l : lines) text += l;
    std::size_t at = 0;
    while (at < text.size()) {
      DWORD written = 0;
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size() - at, 1 << 20));
      if (!WriteFile(handle_, text.data() + at, n, &written, nullptr) || written == 0) {
        error = error_text("standard output");
        return false;
      }
      at += written;
    }
    return true;
  }

 private:
  HANDLE handle_;
};

}  // namespace

struct stdout_capture::handles {
  HANDLE original = INVALID_HANDLE_VALUE;  // invalid: the process had no standard output
  HANDLE read_end = INVALID_HANDLE_VALUE;
};

std::unique_ptr<stdout_capture> stdout_capture::take(std::string& error) {
  std::fflush(stdout);
  auto h = std::make_unique<handles>();
  // A copy: moving the pipe onto descriptor 1 closes the handle it had.
  h->original = own_copy(GetStdHandle(STD_OUTPUT_HANDLE));
  HANDLE write_end = INVALID_HANDLE_VALUE;
  if (!CreatePipe(&h->read_end, &write_end, nullptr, 64 * 1024)) {
    error = error_text("cannot make a pipe for standard output");
    close_handle(h->original);
    return nullptr;
  }
  if (!make_stdout(write_end)) {
    error = error_text("cannot make a pipe the standard output");
    close_handle(h->read_end);
    close_handle(h->original);
    return nullptr;
  }
  std::unique_ptr<stdout_capture> capture(new stdout_capture);
  capture->handles_ = std::move(h);
  return capture;
}

stdout_capture::~stdout_capture() {
  release();
  close_handle(handles_->read_end);
  close_handle(handles_->original);
}

std::size_t stdout_capture::read(char* buffer, std::size_t n) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
  for (;;) {
    DWORD got = 0;
    // Fails with ERROR_BROKEN_PIPE once the write end is closed; a write of
    // no bytes reads as success with none.
    if (!ReadFile(handles_->read_end, buffer, want, &got, nullptr)) return 0;
    if (got > 0) return got;
  }
}

std::unique_ptr<line_destination> stdout_capture::original() const {
  return std::make_unique<handle_destination>(own_copy(handles_->original));
}

void stdout_capture::release() {
  if (released_) return;
  released_ = true;
  std::fflush(stdout);
  HANDLE back = own_copy(handles_->original);
  if (!valid(back)) {
    back = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
  // Replacing descriptor 1 closes the pipe's last write end.
  if (valid(back) && make_stdout(back)) return;
  _close(1);
  SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
}

}  // namespace wshost
}  // namespace zelkapp
