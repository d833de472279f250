/*
 * Starts the host program as a child process and lets a test follow its log, wait for its end and
 * stop it. A start runs from the environment's program choice through spawn(), which forks with
 * redirected output, to a loop that reads the port out of the log. Log queries read the file again
 * on each call, so they see what the host has written since. With standard error on a pipe, text
 * reaches that file only through copy_standard_error(), run by the starting thread first and by a
 * reader thread later. pid_ is positive only while the child is not yet reaped, and signals depend
 * on that.
 */
#include "wshost/e2e/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "wshost/e2e/kernel_view.h"

namespace zelkapp {
namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

host_program host_program::from_environment() {
  host_program p;
  const char* exe = std::getenv("WSHOST_EXE");
  const char* launcher = std::getenv("WSHOST_LAUNCHER");
  const char* linked = std::getenv("WSHOST_LINKED");
  if (exe == nullptr || *exe == '\0') throw std::runtime_error("WSHOST_EXE names no program");
  p.exe = exe;
  p.launcher = launcher != nullptr ? launcher : "";
  p.linked = linked != nullptr && std::string(linked) == "1";
  return p;
}

namespace {

// Matches both "--port 0" and "--port=0" spellings; "--ports" does not count as "--port", because
// the name must be the whole argument or be followed by "=".
bool names_setting(const std::vector<std::string>& args, const std::string& name) {
  for (const std::string& a : args) {
    if (a == name || a.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

}  // namespace

void host_process::spawn(std::vector<std::string> args, const host_options& options) {
  if (!names_setting(args, "--request-log")) args.insert(args.begin(), {"--request-log", "-"});
  // The tests' clients are native programs, which the host cannot tell from
  // another user's (under Wine their connections' owner is process 0); a test
  // of the check asks for it.
  if (!names_setting(args, "--peer-check") && !names_setting(args, "--help") &&
      !names_setting(args, "--stop"))
    args.insert(args.begin(), {"--peer-check", "off"});
  // The process id keeps test programs running side by side apart, the counter the hosts within
  // one program.
  static std::atomic<int> counter{0};
  log_path_ = fs::temp_directory_path() /
              ("wshost_e2e_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + ".log");
  host_program program = host_program::from_environment();
  if (!options.program.empty()) program.exe = options.program;
  own_log_ = options.own_log;
  program_name_ = fs::path(program.exe).filename().string();
  std::vector<std::string> argv;
  if (!program.launcher.empty()) argv.push_back(program.launcher);
  argv.push_back(program.exe);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> c_argv;
  // The pointers refer into argv and added, so neither vector may change between here and execve.
  for (std::string& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  std::vector<std::string> added = options.environment;
  std::vector<char*> c_env;
  for (char** e = environ; *e != nullptr; ++e) c_env.push_back(*e);
  for (std::string& e : added) c_env.push_back(e.data());
  c_env.push_back(nullptr);

  // Appending, when the test adds standard error's text beside the host's own writes.
  const int append = options.stderr_to_unread_pipe ? O_APPEND : 0;
  // O_CLOEXEC keeps this descriptor out of the host; the copies that dup2 makes on 1 and 2 do not
  // inherit the flag and stay open.
  const int out = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | append, 0600);
  if (out < 0) throw std::runtime_error("cannot create " + log_path_.string());
  int std_out = out;
  int std_err = out;
  if (options.stdout_to_unread_pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    // Held open because writing to a pipe without a reader fails at once instead of waiting.
    unread_pipe_ = ends[0];
    std_out = ends[1];
  }
  if (options.stderr_to_unread_pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    stderr_pipe_ = ends[0];
    // Only the read end stops blocking. The write end has its own flags, so the host's writes
    // still wait when the pipe is full.
    fcntl(stderr_pipe_, F_SETFL, O_NONBLOCK);
    std_err = ends[1];
    log_appender_ = open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log_appender_ < 0) throw std::runtime_error("cannot append to " + log_path_.string());
  }
  // Taken before the fork: if the test program dies before the child's prctl, no death signal
  // comes, and the changed parent id is then the only sign. The signal is tied to the thread that
  // forked, so a host should be started from a thread that outlives it.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Ended by the kernel when the test program dies, so no host outlives it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (options.descriptor_limit > 0) {
      const rlimit limit{static_cast<rlim_t>(options.descriptor_limit),
                         static_cast<rlim_t>(options.descriptor_limit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(std_out, 1);
    dup2(std_err, 2);
    // Returns only on failure and searches no PATH, so the launcher or program must be given as a
    // path. _exit skips the exit handlers and buffered output copied from the test program.
    execve(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
  }
  // The parent's write ends must go, or the pipe would never report its end after the host has
  // exited.
  close(out);
  if (std_out != out) close(std_out);
  if (std_err != out) close(std_err);
}

host_process::host_process(std::vector<std::string> args, host_options options) {
  // Put in front, so a --port from the test comes later on the command line, as the tests that
  // choose their own port range need.
  args.insert(args.begin(), {"--port", "0"});
  spawn(std::move(args), options);
  const std::regex listening("listening on http://(127\\.[0-9.]+|\\[::1\\]):([0-9]+)/");
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    copy_standard_error();
    const std::string text = log();
    if (std::regex_search(text, m, listening)) {
      port_ = static_cast<unsigned short>(std::stoi(m[2]));
      return;
    }
    // Also the pause between two looks at the log; a host that has already ended gives a status of
    // 0 or more and ends the loop early.
    if (wait(50ms) >= 0) break;
  }
  // The destructor does not run when a constructor throws, so the process and the descriptors are
  // released here.
  const std::string text = log();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait(10s);
  }
  if (unread_pipe_ >= 0) close(unread_pipe_);
  if (stderr_pipe_ >= 0) close(stderr_pipe_);
  if (log_appender_ >= 0) close(log_appender_);
  throw std::runtime_error("the host did not start listening; its log:\n" + text);
}

host_process::~host_process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait(10s);
  }
  // The reader thread uses the descriptors closed below, so it must be joined first; with the host
  // already dead, its last copy finds all that was left in the pipe.
  stop_reading_standard_error();
  if (unread_pipe_ >= 0) close(unread_pipe_);
  if (stderr_pipe_ >= 0) close(stderr_pipe_);
  if (log_appender_ >= 0) close(log_appender_);
  std::error_code ec;
  if (!log_path_.empty()) fs::remove(log_path_, ec);
}

std::string host_process::log() const { return log_from(0); }

// A file that cannot be opened, or an offset at its end, gives an empty string.
std::string host_process::log_from(std::size_t offset) const {
  std::ifstream in(own_log_.empty() ? log_path_ : own_log_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> host_log_texts(const std::string& log) {
  static const std::regex tag(" wshost\\[[0-9]+\\]: ");
  std::vector<std::string> texts;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // A line ending in " wshost[812]: stopped" and a carriage return gives "stopped".
    std::smatch m;
    if (!std::regex_search(line, m, tag)) continue;
    std::string text = m.suffix().str();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    texts.push_back(std::move(text));
  }
  return texts;
}

bool has_host_log_line(const std::string& log, const std::string& prefix) {
  for (const std::string& text : host_log_texts(log)) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string host_process::log_line_of(const std::string& prefix) const {
  for (const std::string& text : host_log_texts(log())) {
    if (text.rfind(prefix, 0) == 0) return text;
  }
  return std::string();
}

int host_process::count_log_lines(const std::string& prefix) const {
  int n = 0;
  for (const std::string& text : host_log_texts(log())) n += text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Counts anywhere in the file, not just in the host's tagged lines, and without overlaps: "aa"
// occurs twice in "aaaa". The text must not be empty, or the search would not advance.
int host_process::count_in_log(const std::string& text) const {
  const std::string l = log();
  int n = 0;
  for (std::string::size_type at = l.find(text); at != std::string::npos;
       at = l.find(text, at + text.size()))
    ++n;
  return n;
}

bool host_process::wait_for_log(const std::string& text, int count,
                                std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Looks before checking the time, so a limit of 0 still gets one look. This does not empty the
  // pipe itself: with standard error on a pipe, new lines appear only while the reader thread
  // runs.
  while (count_in_log(text) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Runs in one thread at a time: the starting thread before the reader exists, then the reader,
// then the joining thread.
void host_process::copy_standard_error() const {
  if (stderr_pipe_ < 0) return;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(stderr_pipe_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // empty for now (EAGAIN), or every write end closed
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = ::write(log_appender_, buffer + at, static_cast<std::size_t>(n - at));
      if (w <= 0) return;
      at += w;
    }
  }
}

void host_process::read_standard_error() {
  if (stderr_pipe_ < 0 || stderr_reader_.joinable()) return;
  stop_reading_ = false;
  stderr_reader_ = std::thread([this] {
    while (!stop_reading_) {
      pollfd p{stderr_pipe_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stop_reading_ even when the host writes nothing.
      poll(&p, 1, 50);
      copy_standard_error();
    }
  });
}

void host_process::stop_reading_standard_error() {
  if (!stderr_reader_.joinable()) return;
  stop_reading_ = true;
  stderr_reader_.join();
  // Takes what arrived after the reader's last copy. A second call, as from the destructor after
  // stop(), returns above because the thread is no longer joinable.
  copy_standard_error();
}

int host_process::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // The system may reuse a reaped id, so it is forgotten here. Callers check for a positive
      // pid_ first, since kill and waitpid take -1 to mean many processes.
      pid_ = -1;
      // An end by signal is reported as in a shell: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

pid_t host_process::program_pid() const {
  if (pid_ <= 0) return -1;
  std::vector<pid_t> candidates{pid_};
  const std::vector<pid_t> below = descendants(pid_);
  candidates.insert(candidates.end(), below.begin(), below.end());
  for (pid_t p : candidates) {
    if (command_line(p).find(program_name_) != std::string::npos) return p;
  }
  return -1;
}

void host_process::interrupt() const {
  if (pid_ > 0) kill(pid_, SIGINT);
}

int host_process::stop(std::chrono::seconds grace) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGINT);
  int status = wait(grace);
  // The status stays -1 after the kill, so a test expecting 0 sees that the host did not end by
  // itself.
  if (status < 0) {
    kill(pid_, SIGKILL);
    wait(10s);
  }
  // The host's last lines, when the test reads its standard error.
  stop_reading_standard_error();
  return status;
}

int host_process::run_to_end(const std::vector<std::string>& args, std::string& log,
                             std::chrono::seconds limit) {
  host_process p;
  p.spawn(args, {});
  int status = p.wait(limit);
  if (status < 0) {
    kill(p.pid_, SIGKILL);
    p.wait(10s);
  }
  // Read before p goes out of scope, as its destructor removes the log file.
  log = p.log();
  return status;
}

}  // namespace e2e
}  // namespace zelkapp
