// Job: `wshost --stop`: closes every window-less host of one program folder through its stop
// window (stop_window.h) and waits for each, as the MSI's uninstall and upgrade need before
// they touch the folder's files. Windows only.
// Owner: the caller; no state is kept.
// Threads: the caller's; it blocks while the hosts shut down.
#ifndef ZELKAPP_WSHOST_PLATFORM_STOP_HOSTS_H_
#define ZELKAPP_WSHOST_PLATFORM_STOP_HOSTS_H_

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

// What became of one host whose program is in the folder.
struct host_stop {
  enum class outcome {
    stopped,      // it ended after WM_CLOSE, through its own shutdown
    ended,        // it did not end in time and was ended without its shutdown
    not_stopped,  // it could not be ended (reason says why)
  };
  unsigned long process_id = 0;
  std::filesystem::path program;
  outcome result = outcome::not_stopped;
  std::string reason;
};

// True when program (a full path, as the system reports a process's image)
// lies directly in folder; compared as Windows compares paths, without
// regard to case or a trailing separator.
bool program_in_folder(const std::filesystem::path& program, const std::filesystem::path& folder);

// Sends WM_CLOSE to the stop window of every process but this one whose
// program lies in folder, waits up to wait for it to end, and ends the
// process when it has not. Hosts of other folders are left alone.
std::vector<host_stop> stop_hosts_of_folder(const std::filesystem::path& folder,
                                            std::chrono::milliseconds wait);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_PLATFORM_STOP_HOSTS_H_
