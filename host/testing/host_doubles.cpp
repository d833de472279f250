#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "host/testing/module_under_test.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zelkapp {
namespace testing {
namespace {

struct record_state {
  std::vector<sent_message> sent;
  int result = 0;
};

std::mutex doubles_lock;
std::map<const WebSocketServer*, record_state> records;  // guarded by doubles_lock

int ZELK_STDCALL recording_send(const WebSocketServer* conn, int code, const char* text, int len) {
  sent_message m{conn, code, std::string(text, len > 0 ? static_cast<size_t>(len) : 0), len,
                 text[len > 0 ? len : 0] == '\0'};
  std::lock_guard<std::mutex> lk(doubles_lock);
  record_state& state = records[conn];
  state.sent.push_back(std::move(m));
  return state.result;
}

}  // namespace

fake_connection::fake_connection() {
  std::memset(words_, 0xAB, sizeof words_);
  const send_function send = recording_send;
  std::memcpy(reinterpret_cast<char*>(words_) + send_offset, &send, sizeof send);
  clear();
}

std::vector<sent_message> fake_connection::sent() const {
  std::lock_guard<std::mutex> lk(doubles_lock);
  return records[record()].sent;
}

void fake_connection::clear() {
  std::lock_guard<std::mutex> lk(doubles_lock);
  records[record()] = record_state();
}

void fake_connection::set_send_result(int result) {
  std::lock_guard<std::mutex> lk(doubles_lock);
  records[record()].result = result;
}

stdout_capture::stdout_capture() {
  static int counter = 0;
  // Test programs run side by side in one folder: the process id keeps their files apart.
  path_ = "stdout_capture_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + ".txt";
  std::fflush(stdout);
  saved_fd_ = dup(fileno(stdout));
#ifdef _WIN32
  const int fd = _open(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
#else
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
  if (fd < 0 || saved_fd_ < 0) throw std::runtime_error("cannot capture standard output");
  dup2(fd, fileno(stdout));
  close(fd);
}

std::string stdout_capture::text() {
  if (!done_) {
    std::fflush(stdout);
    dup2(saved_fd_, fileno(stdout));
    close(saved_fd_);
    done_ = true;
  }
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

stdout_capture::~stdout_capture() {
  text();
  std::remove(path_.c_str());
}

}  // namespace testing
}  // namespace zelkapp
