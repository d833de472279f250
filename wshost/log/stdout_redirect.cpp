#include "wshost/log/stdout_redirect.h"

#include <cstdio>
#include <utility>

#include "wshost/log/stdout_redirect_platform.h"

namespace zelkapp {
namespace wshost {

namespace {

using stdout_platform::os_handle;

// Standard output as it was before the host took it, or standard error: the
// system's handle, which no lock of the C runtime guards, so a write that
// never returns holds up nothing else, not even the process's exit.
class handle_destination : public line_destination {
 public:
  handle_destination(os_handle h, const char* name) : handle_(std::move(h)), name_(name) {}
  bool write(const std::vector<std::string>& lines, std::string& error) override {
    if (!handle_) return true;
    return write_lines(lines, error, [this](const char* data, std::size_t size, std::string& e) {
      const std::size_t n = stdout_platform::write_some(handle_, data, size);
      if (n == 0) e = stdout_platform::error_text(name_);
      return n;
    });
  }

 private:
  os_handle handle_;
  const char* name_;
};

}  // namespace

struct stdout_redirect::handles {
  os_handle original;  // empty: the process had no standard output
  os_handle read_end;
};

std::unique_ptr<stdout_redirect> stdout_redirect::take(std::string& error) {
  std::fflush(stdout);
  auto h = std::make_unique<handles>();
  h->original = stdout_platform::copy_standard_output();
  os_handle write_end;
  if (!stdout_platform::make_pipe(h->read_end, write_end)) {
    error = stdout_platform::error_text("cannot make a pipe for standard output");
    return nullptr;
  }
  if (!h->read_end || !write_end || !stdout_platform::make_standard_output(std::move(write_end))) {
    error = stdout_platform::error_text("cannot make a pipe the standard output");
    return nullptr;
  }
  std::unique_ptr<stdout_redirect> capture(new stdout_redirect);
  capture->handles_ = std::move(h);
  return capture;
}

stdout_redirect::~stdout_redirect() { release(); }

std::size_t stdout_redirect::read(char* buffer, std::size_t n) {
  return stdout_platform::read_some(handles_->read_end, buffer, n);
}

std::unique_ptr<line_destination> stdout_redirect::original() const {
  return std::make_unique<handle_destination>(stdout_platform::own_copy(handles_->original),
                                              "standard output");
}

std::unique_ptr<line_destination> standard_error() {
  return std::make_unique<handle_destination>(stdout_platform::copy_standard_error(),
                                              "standard error");
}

void stdout_redirect::release() {
  if (released_) return;
  released_ = true;
  std::fflush(stdout);
  // Replacing standard output closes the pipe's last write end.
  stdout_platform::restore_standard_output(handles_->original);
}

}  // namespace wshost
}  // namespace zelkapp
