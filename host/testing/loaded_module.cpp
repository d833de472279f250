#include <windows.h>

#include <stdexcept>

#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace testing {

HMODULE loaded_module() {
  static HMODULE module = LoadLibraryA(ZELKAPP_MODULE_PATH);
  if (module == nullptr) throw std::runtime_error("cannot load " ZELKAPP_MODULE_PATH);
  return module;
}

const callback_table& module_under_test() {
  using init_function = const void*(__stdcall*)();
  static const callback_table* table = [] {
    auto init = reinterpret_cast<init_function>(reinterpret_cast<void*>(GetProcAddress(loaded_module(), "_zelkapp_init@0")));
    if (init == nullptr) throw std::runtime_error("no _zelkapp_init@0 export");
    return static_cast<const callback_table*>(init());
  }();
  return *table;
}

sample_catalogue::sample_catalogue() { module_under_test(); }

sample_catalogue::~sample_catalogue() = default;

}  // namespace testing
}  // namespace zelkapp
