// Job: the request log as the host program runs it: standard output carried to its destination.
// Owner: the main thread.
// Threads: dropped() from any thread; the rest from the main thread.
#ifndef ZELKAPP_WSHOST_LOG_REQUEST_LOG_OUTPUT_H_
#define ZELKAPP_WSHOST_LOG_REQUEST_LOG_OUTPUT_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wshost/config/settings.h"
#include "wshost/log/request_log_sink.h"
#include "wshost/log/rotating_file.h"
#include "wshost/log/stdout_redirect.h"

namespace zelkapp {
namespace wshost {

// Before the module loads, the host takes standard output (where the module
// writes each request and reply) and a request log sink carries it to the
// destination the settings name: a rotating file (--request-log PATH, capped
// by --request-log-size), or the host's original standard output
// (--request-log -). Without the setting the file is requests-PORT.log in a
// folder of the user's own (default_log_folders), opened once the host
// listens (listening_on), so that hosts on different ports never share one.
// A file's folder is made when it is missing (deleted since the settings
// named it). Each line in a file begins with the time it was read (log_time).
// The window-less host's own log goes beside it (open_host_log_file).
class request_log_output {
 public:
  // Null with a reason when the destination cannot be opened or standard
  // output cannot be taken; standard output is then left as it was.
  static std::unique_ptr<request_log_output> start(const host_settings& settings,
                                                   std::string& error);
  // Stops as stop() does.
  ~request_log_output();
  request_log_output(const request_log_output&) = delete;
  request_log_output& operator=(const request_log_output&) = delete;

  // Once the host listens on port: opens the default file, whose name
  // carries the port; nothing to do for a named file or standard output.
  // False with a reason when the file cannot be opened.
  bool listening_on(unsigned short port, std::string& error);

  // For the host's log: where the lines go.
  const std::string& description() const { return description_; }
  // Lines lost, for any cause.
  std::uint64_t dropped() const { return sink_->dropped(); }
  // For after the module is unloaded: gives standard output back and waits a
  // little for the destination to take the last lines.
  void stop();

 private:
  request_log_output() = default;

  std::shared_ptr<stdout_redirect> capture_;
  std::unique_ptr<request_log_sink> sink_;
  std::string description_;
  // Until listening_on opens it: the default file's cap.
  std::optional<std::uint64_t> default_file_cap_;
};

// The request log's file name when no --request-log is given.
std::string default_request_log_name(unsigned short port);

// The one name of the user's log folder, the installer's too: the host's
// log, the request logs and the installers' own.
inline constexpr char log_folder_name[] = "zelkapp-wshost";
inline constexpr char host_log_file_name[] = "wshost.log";

// The log folders, the first choice first, for requests-PORT.log when no
// --request-log is given and for the window-less host's log when it has no
// other place: on Windows %LOCALAPPDATA%\zelkapp-wshost, natively
// $XDG_STATE_HOME/zelkapp-wshost or ~/.local/state/zelkapp-wshost; the temp
// folder's zelkapp-wshost last.
std::vector<std::filesystem::path> default_log_folders();

// The host's own log as a file, for the window-less host, which has no
// standard error: wshost.log beside the request log file (its folder made),
// else in the first of default_folders that takes it (always there when the
// request log is the default file or standard output); capped as the request
// log is. Null when none can be opened; trouble then says why ("no host log:
// ..."), and otherwise why the file is not the first choice (empty when it
// is).
std::unique_ptr<rotating_file> open_host_log_file(
    const host_settings& settings, const std::vector<std::filesystem::path>& default_folders,
    std::string& trouble);

// Where the window-less host's log may go, and who hears of it when it can go
// nowhere: on Windows the event log and the debugger's output (main.cpp);
// tests give their own.
struct host_log_places {
  using witness = std::function<void(const std::string& line)>;
  std::vector<std::filesystem::path> default_folders = default_log_folders();
  std::vector<witness> last_resorts;
};

// Sends the host's log to open_host_log_file's file; a file other than the
// first choice says why in its first line. With none, every last resort is
// told why, and then untold (a reason the host stops that it could not log;
// may be empty), each as a line naming the process, and the result is false.
bool log_to_host_log_file(const host_settings& settings, const host_log_places& places,
                          const std::string& untold);

// How long stop() waits for the destination.
inline constexpr std::chrono::seconds request_log_stop_limit{2};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_REQUEST_LOG_OUTPUT_H_
