// Job: a host started for the end-to-end tests: the Windows program under Wine, or the native
// build.
// Owner: one test; the process is always ended, by stop(), the destructor or the kernel.
// Threads: the test's own; no lock.
#ifndef ZELKAPP_WSHOST_E2E_HOST_PROCESS_H_
#define ZELKAPP_WSHOST_E2E_HOST_PROCESS_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace zelkapp {
namespace e2e {

// WSHOST_EXE (the program), WSHOST_LAUNCHER (runs it, may be empty: under
// Wine build/win32/wine-run) and
// WSHOST_LINKED ("1": the native build, which links the module's core).
struct host_program {
  std::string exe;
  std::string launcher;
  bool linked = false;
  static host_program from_environment();
};

// How the host's process is started, besides its arguments.
struct host_options {
  // Standard output is a pipe that the test never reads: once its buffer is
  // full, every write to it waits, as one to a console whose user is
  // selecting text does. Standard error still goes to the log file.
  bool stdout_to_unread_pipe = false;
  // Standard error, where the host writes its own log, is a pipe that the
  // test reads only while the host starts (to learn its port) and again once
  // read_standard_error() is called; in between, once the pipe's buffer is
  // full, every write to it waits. What the test reads joins the log file.
  bool stderr_to_unread_pipe = false;
  // RLIMIT_NOFILE for the host (soft and hard, so it cannot raise it); 0
  // leaves the test program's own.
  unsigned long descriptor_limit = 0;
  // NAME=value entries added to the test program's environment (under Wine
  // they reach the Windows program and the components it loads).
  std::vector<std::string> environment;
  // The program to run instead of WSHOST_EXE's (under the same launcher).
  std::string program;
  // The file the host writes its own log to, for the window-less host, which
  // has no standard error: the start waits for its listening line there, and
  // log() and the lines of the log are read from it.
  std::filesystem::path own_log;
};

// The texts of the host log's lines in log (what follows its time and
// "wshost[PID]: ", the process a number), without their line ends; other
// lines are left out.
std::vector<std::string> host_log_texts(const std::string& log);
// Whether a line of the host's log in log has a text that starts with prefix.
bool has_host_log_line(const std::string& log, const std::string& prefix);

class host_process {
 public:
  // Starts the host with --port 0 and args, and waits until it listens on the
  // free port of the loopback address (127.0.0.1 unless --listen names
  // another) that it picks and prints; throws with the log when it does not.
  // Its standard output and error go to one log file (unless
  // stdout_to_unread_pipe). Unless args name another request log, the host
  // gets --request-log -, so the module's request and reply texts are in the
  // log file too; unless they name --peer-check, it gets --peer-check off,
  // as its clients are native programs.
  explicit host_process(std::vector<std::string> args, host_options options = {});
  ~host_process();
  host_process(const host_process&) = delete;
  host_process& operator=(const host_process&) = delete;

  unsigned short port() const { return port_; }
  // The host's process (under Wine, the Wine process that runs it).
  pid_t pid() const { return pid_; }
  std::string log() const;
  // The log from byte offset on: a test that follows a long log reads only
  // what is new.
  std::string log_from(std::size_t offset) const;
  // The first log line of the host whose text (after its time and
  // "wshost[PID]: ") starts with prefix, without its line end; empty when
  // there is none.
  std::string log_line_of(const std::string& prefix) const;
  // Occurrences of text in the log.
  int count_in_log(const std::string& text) const;
  // Lines of the host's log whose text starts with prefix.
  int count_log_lines(const std::string& prefix) const;
  // Polls the log until text occurs count times; false after limit.
  bool wait_for_log(const std::string& text, int count, std::chrono::milliseconds limit) const;
  bool running() const { return pid_ > 0; }
  // With stderr_to_unread_pipe: from now on a thread of the test reads
  // standard error into the log file as it comes, up to stop() or the end.
  void read_standard_error();
  // The process that runs the host program, to read its memory from /proc:
  // the one started natively; under the launcher the first one whose command
  // line names the program, itself or below it; -1 when none is found.
  pid_t program_pid() const;
  // Ctrl+C without waiting.
  void interrupt() const;
  // Sends SIGINT (Ctrl+C) and waits; past grace SIGKILL (as the destructor
  // sends, and the kernel when the test program dies first). The exit
  // status, or -1 when it had to be killed.
  int stop(std::chrono::seconds grace = std::chrono::seconds(30));

  // Runs the program to its end without waiting for a port (for refusals and
  // --help); returns the exit status and the log.
  static int run_to_end(const std::vector<std::string>& args, std::string& log,
                        std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  host_process() = default;
  void spawn(std::vector<std::string> args, const host_options& options);
  // The exit status once the process ended within limit, else -1.
  int wait(std::chrono::milliseconds limit);
  // Appends what standard error's pipe holds now to the log file.
  void copy_standard_error() const;
  // Ends the thread of read_standard_error() after one last copy.
  void stop_reading_standard_error();

  pid_t pid_ = -1;
  int unread_pipe_ = -1;   // the read end, held open and never read
  int stderr_pipe_ = -1;   // standard error's read end, which never blocks
  int log_appender_ = -1;  // the log file, for what comes through stderr_pipe_
  std::thread stderr_reader_;
  std::atomic<bool> stop_reading_{false};
  std::string program_name_;  // the file name of the host program
  std::filesystem::path log_path_;
  std::filesystem::path own_log_;  // the host's log when not on standard error
  unsigned short port_ = 0;
};

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_HOST_PROCESS_H_
