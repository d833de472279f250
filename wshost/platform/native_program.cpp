// The platform's part that every native build of the host shares, whatever
// table its module_library starts: the program's folder from /proc, the
// arguments as they are, and no preparation of the threads that call the
// module, whose core is linked in.
#include "wshost/platform/module_library.h"

namespace zelkapp {
namespace wshost {

const char* const module_file_name = "mod_websocket_zelkapp.dll";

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
