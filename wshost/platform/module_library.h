// Job: what the host program needs from the platform: loading the module and running
// zelkapp_init, calling zelkapp_timer once a second, preparing the threads that call the module,
// and the program's own folder and arguments.
// Owner: the program owns the loaded module_library.
// Threads: on Windows the module's own thread (a single-threaded COM apartment with a message
// loop) runs zelkapp_init and the timer.
#ifndef ZELKAPP_WSHOST_PLATFORM_MODULE_LIBRARY_H_
#define ZELKAPP_WSHOST_PLATFORM_MODULE_LIBRARY_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

// On Windows the module is the DLL named on the command line; the native test build links the
// module's core.
class module_library {
 public:
  // Empty with a reason in error when the module cannot be loaded or lacks an
  // export.
  static std::unique_ptr<module_library> load(const std::filesystem::path& path,
                                              std::string& error);
  ~module_library();
  module_library(const module_library&) = delete;
  module_library& operator=(const module_library&) = delete;

  // Calls zelkapp_init the first time (in the working directory, where the
  // module reads COM.idl) and starts the timer; the table it returned, which
  // the caller checks.
  const void* start();

 private:
  module_library() = default;
  struct state;
  std::unique_ptr<state> state_;
  const void* table_ = nullptr;
  bool started_ = false;
};

// "mod_websocket_zelkapp.dll"
extern const char* const module_file_name;

std::filesystem::path program_folder();
// The arguments after the program's name, as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);
// Run by each thread that calls the module, when it starts and before it ends.
void begin_module_thread();
void end_module_thread();

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_PLATFORM_MODULE_LIBRARY_H_
