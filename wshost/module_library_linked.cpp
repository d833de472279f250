// The native test build: the module's core is linked into the program, so the
// server runs on Linux under the sanitizers. Nothing is loaded.
#include "host/callbacks.h"
#include "wshost/module_library.h"

namespace zelkapp {
namespace wshost {

const char* const module_file_name = "mod_websocket_zelkapp.dll";

struct module_library::state {};

std::unique_ptr<module_library> module_library::load(const std::filesystem::path&, std::string&) {
  return std::unique_ptr<module_library>(new module_library);
}

const void* module_library::start() {
  table_ = &module_callbacks;
  started_ = true;
  return table_;
}

module_library::~module_library() = default;

std::filesystem::path program_folder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void begin_module_thread() {}

void end_module_thread() {}

}  // namespace wshost
}  // namespace zelkapp
