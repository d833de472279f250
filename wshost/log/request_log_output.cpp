#include "wshost/log/request_log_output.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "wshost/log/host_log.h"
#include "wshost/log/log_time.h"
#include "wshost/log/rotating_file.h"

namespace zelkapp {
namespace wshost {

namespace fs = std::filesystem;

namespace {

// The environment variable as a path; empty when it is not set.
fs::path environment_path(const char* name) {
#ifdef _WIN32
  // The wide form, so that a user name outside the ANSI code page survives.
  const std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide.c_str());
#else
  const char* value = std::getenv(name);
#endif
  if (value == nullptr || *value == 0) return fs::path();
  return fs::path(value);
}

// A request log file tells the host's log of another host writing it. (The
// host's own log file cannot: it writes under the lock of the host's log.)
rotating_file::hooks request_log_hooks() {
  rotating_file::hooks hooks;
  hooks.tell = [](const std::string& line) { log_line("request log: " + line); };
  return hooks;
}

// Makes the folder a log file needs: a folder deleted since the settings named it (by a user
// clearing the user's folder, by an uninstaller) is made again. False with the reason added to
// error.
bool make_folder(const fs::path& folder, std::string& error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return true;
  error += (error.empty() ? "" : "; ") + ("cannot make " + folder.u8string() + ": " + ec.message());
  return false;
}

// The file at path, its folder made and the file opened, or null with the reason added to error.
std::unique_ptr<rotating_file> open_file(const fs::path& path, std::uint64_t cap,
                                         std::string& error,
                                         rotating_file::hooks hooks = rotating_file::hooks()) {
  if (!make_folder(path.parent_path(), error)) return nullptr;
  auto file = std::make_unique<rotating_file>(path, cap, std::move(hooks));
  std::string why;
  if (file->open(why)) return file;
  error += (error.empty() ? "" : "; ") + why;
  return nullptr;
}

// The first of folders that can be made and holds a writable file of that name.
std::unique_ptr<rotating_file> open_in_first(const std::vector<fs::path>& folders, const char* name,
                                             std::uint64_t cap, std::string& error,
                                             const rotating_file::hooks& hooks = {}) {
  for (const fs::path& folder : folders) {
    if (auto file = open_file(folder / name, cap, error, hooks)) return file;
  }
  return nullptr;
}

std::string file_description(const rotating_file& file, std::uint64_t cap) {
  return file.path().u8string() + " (up to " + std::to_string(cap) + " bytes, then " +
         file.older_path().filename().u8string() + ")";
}

}  // namespace

std::vector<fs::path> default_log_folders() {
  std::vector<fs::path> folders;
#ifdef _WIN32
  const fs::path local = environment_path("LOCALAPPDATA");
  if (!local.empty()) folders.push_back(local / log_folder_name);
#else
  const fs::path state = environment_path("XDG_STATE_HOME");
  const fs::path home = environment_path("HOME");
  if (!state.empty()) folders.push_back(state / log_folder_name);
  if (!home.empty()) folders.push_back(home / ".local" / "state" / log_folder_name);
#endif
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (!ec) folders.push_back(temp / log_folder_name);
  return folders;
}

std::string default_request_log_name(unsigned short port) {
  return "requests-" + std::to_string(port) + ".log";
}

std::unique_ptr<request_log_output> request_log_output::start(const host_settings& settings,
                                                              std::string& error) {
  std::unique_ptr<request_log_output> output(new request_log_output);
  std::unique_ptr<line_destination> destination;
  request_log_sink::limits limits;
  // The file first: a path that cannot be opened leaves standard output alone.
  if (settings.request_log.empty()) {
    output->default_file_cap_ = settings.request_log_size;
  } else if (settings.request_log != "-") {
    std::string why;
    std::unique_ptr<rotating_file> file =
        open_file(fs::absolute(fs::u8path(settings.request_log)), settings.request_log_size, why,
                  request_log_hooks());
    if (!file) {
      error = "no request log: " + why;
      return nullptr;
    }
    output->description_ = file_description(*file, settings.request_log_size);
    destination = std::move(file);
  }
  if (settings.request_log != "-") limits.head = log_time_now;
  output->capture_ = stdout_redirect::take(error);
  if (!output->capture_) return nullptr;
  if (settings.request_log == "-") {
    destination = output->capture_->original();
    output->description_ = "standard output";
  }
  // The drain shares the capture, so that it never reads a closed pipe.
  std::shared_ptr<stdout_redirect> capture = output->capture_;
  output->sink_ = std::make_unique<request_log_sink>(
      [capture](char* buffer, std::size_t n) { return capture->read(buffer, n); },
      std::move(destination), [](const std::string& line) { log_line(line); }, limits);
  return output;
}

bool request_log_output::listening_on(unsigned short port, std::string& error) {
  if (!default_file_cap_) return true;
  std::string why;
  std::unique_ptr<rotating_file> file =
      open_in_first(default_log_folders(), default_request_log_name(port).c_str(),
                    *default_file_cap_, why, request_log_hooks());
  if (!file) {
    error = "no request log: " + why;
    return false;
  }
  description_ = file_description(*file, *default_file_cap_);
  sink_->attach(std::move(file));
  default_file_cap_.reset();
  return true;
}

std::unique_ptr<rotating_file> open_host_log_file(const host_settings& settings,
                                                  const std::vector<fs::path>& default_folders,
                                                  std::string& trouble) {
  trouble.clear();
  std::unique_ptr<rotating_file> file;
  std::vector<fs::path> others = default_folders;
  if (!settings.request_log.empty() && settings.request_log != "-") {
    const fs::path beside = fs::absolute(fs::u8path(settings.request_log)).parent_path();
    file = open_file(beside / host_log_file_name, settings.request_log_size, trouble);
    // The installer's settings name the default folder: it failed once already.
    others.erase(std::remove(others.begin(), others.end(), beside), others.end());
  }
  if (!file) file = open_in_first(others, host_log_file_name, settings.request_log_size, trouble);
  if (!file) trouble = "no host log: " + trouble;
  return file;
}

bool log_to_host_log_file(const host_settings& settings, const host_log_places& places,
                          const std::string& untold) {
  std::string trouble;
  std::unique_ptr<rotating_file> file =
      open_host_log_file(settings, places.default_folders, trouble);
  if (!file) {
    // Nowhere to log: the host is about to stop, and these are its only witnesses.
    for (const host_log_places::witness& tell : places.last_resorts) {
      tell(host_log_tag() + "cannot start: " + trouble);
      if (!untold.empty()) tell(host_log_tag() + untold);
    }
    return false;
  }
  const std::string taken = file->path().u8string();
  log_to(std::move(file));
  // A reader who looks for the log where the settings put it learns nothing there, so the
  // log's first line says why it is here.
  if (!trouble.empty()) log_line("host log: " + trouble + "; it is written to " + taken);
  return true;
}

request_log_output::~request_log_output() { stop(); }

void request_log_output::stop() {
  if (!capture_) return;
  capture_->release();
  if (!sink_->stop(request_log_stop_limit)) {
    log_line("request log: its destination took no more text within " +
             std::to_string(request_log_stop_limit.count()) +
             " s; the lines still waiting are lost");
  }
  capture_.reset();
}

}  // namespace wshost
}  // namespace zelkapp
