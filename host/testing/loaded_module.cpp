#include <windows.h>

#include <stdexcept>
#include <string>

#include "common/win32_handles.h"
#include "host/testing/module_under_test.h"
#include "host/zelkapp_module.h"

namespace zelkapp {
namespace testing {

HMODULE loaded_module() {
  // Loaded once per test program and freed as it ends.
  static const unique_hmodule module(LoadLibraryA(ZELKAPP_MODULE_PATH));
  if (!module) throw std::runtime_error("cannot load " ZELKAPP_MODULE_PATH);
  return module.get();
}

const callback_table& module_under_test() {
  static const callback_table* table = [] {
    auto init = reinterpret_cast<init_function>(
        reinterpret_cast<void*>(GetProcAddress(loaded_module(), init_export_name)));
    if (init == nullptr) throw std::runtime_error(std::string("no export ") + init_export_name);
    return static_cast<const callback_table*>(init());
  }();
  return *table;
}

sample_catalogue::sample_catalogue() { module_under_test(); }

sample_catalogue::~sample_catalogue() = default;

}  // namespace testing
}  // namespace zelkapp
