// The native test build: the module's core is linked into the program, so the
// server runs on Linux under the sanitizers. Nothing is loaded; the table is
// the module's own. The rest of the platform's part is native_program.cpp.
#include "host/callbacks.h"
#include "wshost/platform/module_library.h"

namespace zelkapp {
namespace wshost {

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

}  // namespace wshost
}  // namespace zelkapp
