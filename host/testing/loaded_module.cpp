#include <windows.h>

#include <atomic>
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

namespace {

std::atomic<const callback_table*> started{nullptr};

int ZELK_STDCALL send_nowhere(const WebSocketServer*, int, const char*, int) { return 0; }

}  // namespace

const callback_table& module_under_test() {
  static const callback_table* table = [] {
    auto init = reinterpret_cast<init_function>(
        reinterpret_cast<void*>(GetProcAddress(loaded_module(), init_export_name)));
    if (init == nullptr) throw std::runtime_error(std::string("no export ") + init_export_name);
    return static_cast<const callback_table*>(init());
  }();
  started = table;
  return *table;
}

void finish_module_output() {
  const callback_table* table = started;
  if (table == nullptr) return;
  // A record of the host's layout; a key notice that comes meanwhile goes nowhere.
  connection_record_layout record;
  record.send = send_nowhere;
  const WebSocketServer* last = record.conn();
  table->on_open(last);
  table->on_close(nullptr, last);
}

sample_catalogue::sample_catalogue() { module_under_test(); }

sample_catalogue::~sample_catalogue() = default;

}  // namespace testing
}  // namespace zelkapp
