#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "host/testing/module_under_test.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define process_id _getpid
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <fcntl.h>
#include <unistd.h>
#define process_id getpid
#endif

namespace zelkapp {
namespace testing {
namespace {

struct record_state {
  std::vector<sent_message> sent;
  int result = 0;
  std::function<void()> on_send;
};

mutex doubles_lock;
std::map<const WebSocketServer*, record_state> records ZELK_GUARDED_BY(doubles_lock);
unsigned long sends ZELK_GUARDED_BY(doubles_lock) = 0;

int ZELK_STDCALL recording_send(const WebSocketServer* conn, int code, const char* text, int len) {
  std::function<void()> action;
  {
    mutex_lock lk(doubles_lock);
    action = records[conn].on_send;
  }
  if (action) action();
  sent_message m{0,    conn,
                 code, std::string(text, len > 0 ? static_cast<size_t>(len) : 0),
                 len,  text[len > 0 ? len : 0] == '\0'};
  mutex_lock lk(doubles_lock);
  m.sequence = ++sends;
  record_state& state = records[conn];
  state.sent.push_back(std::move(m));
  return state.result;
}

// The failures the running test has reported so far.
int failures_so_far() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  const ::testing::TestResult* result = test->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failed;
  }
  return failed;
}

// gtest prints a failure on standard output when it is reported: inside a
// capture it would reach the log only if the capture were shown.
void show_if_failed_during(int failures_before, const std::string& captured) {
  if (failures_so_far() == failures_before) return;
  std::fprintf(stderr,
               "[ capture  ] a failure was reported while standard output was captured; the "
               "capture held:\n%s\n[ capture  ] end\n",
               captured.c_str());
  std::fflush(stderr);
}

}  // namespace

fake_connection::fake_connection() {
  // Words the module must not read are not zero.
  std::memset(record_.reserved, 0xAB, sizeof record_.reserved);
  record_.send = recording_send;
  clear();
}

std::vector<sent_message> fake_connection::sent() const {
  mutex_lock lk(doubles_lock);
  return records[record()].sent;
}

void fake_connection::clear() {
  mutex_lock lk(doubles_lock);
  records[record()] = record_state();
}

void fake_connection::set_send_result(int result) {
  mutex_lock lk(doubles_lock);
  records[record()].result = result;
}

void fake_connection::set_on_send(std::function<void()> action) {
  mutex_lock lk(doubles_lock);
  records[record()].on_send = std::move(action);
}

std::string set_cookie_id(const std::string& reply) {
  const std::string member = "\"set-cookie\" : \"websocketsession=";
  const std::string::size_type at = reply.find(member);
  if (at == std::string::npos) return std::string();
  const std::string::size_type begin = at + member.size();
  const std::string::size_type end = reply.find('"', begin);
  return end == std::string::npos ? std::string() : reply.substr(begin, end - begin);
}

std::string with_set_cookie(const std::string& reply, const std::string& id) {
  const std::string last = "\n}\n";
  if (reply.size() < last.size() || reply.compare(reply.size() - last.size(), last.size(), last)) {
    return reply;
  }
  return reply.substr(0, reply.size() - last.size()) +
         ",\n   \"set-cookie\" : \"websocketsession=" + id + "\"" + last;
}

stdout_capture::stdout_capture() {
  // Test programs run side by side in one directory; the process id keeps
  // their captures apart.
  static int counter = 0;
  path_ =
      "stdout_capture_" + std::to_string(process_id()) + "_" + std::to_string(++counter) + ".txt";
  failures_before_ = failures_so_far();
  finish_module_output();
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
  const bool ending = !done_;
  if (ending) {
    finish_module_output();
    std::fflush(stdout);
    dup2(saved_fd_, fileno(stdout));
    close(saved_fd_);
    done_ = true;
  }
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  if (ending) show_if_failed_during(failures_before_, s.str());
  return s.str();
}

stdout_capture::~stdout_capture() {
  text();
  std::remove(path_.c_str());
}

stdout_pipe::stdout_pipe(bool text_mode) {
  int fds[2];
#ifdef _WIN32
  // A small buffer, as a host's pipe may have. The read end is binary, so
  // that the text holds the bytes the module wrote.
  const int made = _pipe(fds, 4096, _O_BINARY);
  if (made == 0 && text_mode) _setmode(fds[1], _O_TEXT);
#else
  (void)text_mode;
  const int made = pipe(fds);
#endif
  if (made != 0) throw std::runtime_error("cannot make a pipe");
  failures_before_ = failures_so_far();
  finish_module_output();
  std::fflush(stdout);
  saved_fd_ = dup(fileno(stdout));
  if (saved_fd_ < 0) throw std::runtime_error("cannot capture standard output");
  dup2(fds[1], fileno(stdout));
  close(fds[1]);
  read_fd_ = fds[0];
}

void stdout_pipe::start_reading() {
  if (reader_.joinable() || read_fd_ < 0) return;
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
#ifdef _WIN32
      const int n = _read(read_fd_, buffer, sizeof buffer);
#else
      const int n = static_cast<int>(read(read_fd_, buffer, sizeof buffer));
#endif
      if (n <= 0) return;  // every write end is closed
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

void stdout_pipe::end() {
  if (saved_fd_ < 0) return;
  // The module's writer may wait for the reader.
  start_reading();
  finish_module_output();
  std::fflush(stdout);
  // Standard output lets go of the pipe's last write end: the reader then
  // reads to its end.
  dup2(saved_fd_, fileno(stdout));
  close(saved_fd_);
  saved_fd_ = -1;
  reader_.join();
  close(read_fd_);
  read_fd_ = -1;
  show_if_failed_during(failures_before_, received_);
}

std::string stdout_pipe::text() {
  end();
  return received_;
}

stdout_pipe::~stdout_pipe() { end(); }

std::string page_receives_new_session(const std::string& message) {
  return without_new_session_cookie(page_receives(message));
}

std::string without_new_session_cookie(const std::string& received) {
  if (received.empty()) return received;
  const std::string id = set_cookie_id(received);
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
    ADD_FAILURE() << "no new session cookie in the reply " << received;
    return received;
  }
  const std::string member = ",\n   \"set-cookie\" : \"websocketsession=" + id + "\"\n}\n";
  if (received.size() < member.size() ||
      received.compare(received.size() - member.size(), member.size(), member) != 0) {
    ADD_FAILURE() << "the cookie is not the reply's last member: " << received;
    return received;
  }
  return received.substr(0, received.size() - member.size()) + "\n}\n";
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

std::string reply(const std::string& cmd_id, const std::string& ret) {
  return "{\n   \"call_cmd_id\" : \"" + cmd_id + "\",\n   \"retVal\" : \"" + ret + "\"\n}\n";
}

std::string page_receives(const std::string& message) {
  fake_connection conn;
  {
    stdout_capture capture;
    module_under_test().on_message(nullptr, conn.record(), nullptr, 1, message.data(),
                                   static_cast<int>(message.size()));
  }
  const std::vector<sent_message> sent = conn.sent();
  return sent.size() == 1 ? sent[0].text : std::string();
}

}  // namespace testing
}  // namespace zelkapp
