// Where the texts of standard output go on Windows, where the object behind a
// descriptor can change while its handle's value stays the same.
#include "host/shown_output.h"
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zelkapp {
namespace {

// Makes descriptor 1 a new file whose handle has the given value, which a
// closed object had: Windows hands freed values to later objects (Wine the
// lowest free one, Windows most often the last freed). Handles are made and
// held until one gets the value, which is then freed for the duplicate that
// becomes descriptor 1. False when no handle got it.
bool stdout_to_file_in_handle_value(const std::string& path, HANDLE value) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  if (fd < 0) return false;
  _close(_fileno(stdout));  // frees the value
  std::vector<HANDLE> held;
  for (int i = 0; i < 4096; ++i) {
    const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (h == nullptr) break;
    if (h == value) {
      CloseHandle(h);
      break;
    }
    held.push_back(h);
  }
  _dup2(fd, _fileno(stdout));
  _close(fd);
  for (const HANDLE h : held) CloseHandle(h);
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))) == value;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A pipe of its own that nobody reads until drain: the module's writer waits
// inside its write to it, and every text handed to the writer after it waits.
class stuck_writer {
 public:
  stuck_writer() {
    int fds[2];
    if (_pipe(fds, 4096, _O_BINARY) != 0) return;
    read_fd_ = fds[0];
    out_ = _fdopen(fds[1], "wb");
    write_shown(out_, std::string(64 * 1024, 'j'));
    const HANDLE read_end = reinterpret_cast<HANDLE>(_get_osfhandle(read_fd_));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    DWORD waiting = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr) && waiting < 4096 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stuck_ = waiting >= 4096;
  }
  ~stuck_writer() { drain(); }
  stuck_writer(const stuck_writer&) = delete;
  stuck_writer& operator=(const stuck_writer&) = delete;

  bool stuck() const { return stuck_; }
  // Reads the pipe, so that the writer goes on, and waits for all it was handed.
  void drain() {
    if (read_fd_ < 0) return;
    std::thread reader([fd = read_fd_] {
      char buffer[4096];
      while (_read(fd, buffer, sizeof buffer) > 0) {
      }
    });
    flush_shown(std::chrono::seconds(30));
    std::fclose(out_);
    reader.join();
    _close(read_fd_);
    read_fd_ = -1;
  }

 private:
  int read_fd_ = -1;
  std::FILE* out_ = nullptr;
  bool stuck_ = false;
};

// A file gets its text in the call that shows it, so the lines are in it when
// the reply goes; pipes are served by the writer. Whoever replaces standard
// output tells the module, which then serves the new object as what it is,
// also when its handle has the value of the pipe it replaced.
TEST(shown_output, a_file_that_takes_a_replaced_pipes_handle_value_gets_its_text_at_once) {
  flush_shown(std::chrono::seconds(30));
  std::fflush(stdout);
  const int saved_fd = _dup(_fileno(stdout));
  stuck_writer writer;
  int pipe_fds[2];
  ASSERT_EQ(_pipe(pipe_fds, 4096, _O_BINARY), 0);
  _dup2(pipe_fds[1], _fileno(stdout));
  _close(pipe_fds[1]);
  const HANDLE pipe_value = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
  write_shown(stdout, "through the pipe\n");  // waits for the writer

  const std::string path = "shown_output_" + std::to_string(GetCurrentProcessId()) + ".txt";
  const bool placed = stdout_to_file_in_handle_value(path, pipe_value);
  forget_shown_destination();
  write_shown(stdout, "in the file\n");
  const std::string in_file = file_text(path);

  writer.drain();
  std::fflush(stdout);
  _dup2(saved_fd, _fileno(stdout));
  _close(saved_fd);
  _close(pipe_fds[0]);
  forget_shown_destination();
  std::remove(path.c_str());

  ASSERT_TRUE(writer.stuck()) << "the writer did not fill its pipe";
  ASSERT_TRUE(placed) << "no file got the pipe's handle value";
  EXPECT_EQ(in_file, "in the file\n");
}

}  // namespace
}  // namespace zelkapp
