#include <chrono>
#include <stdexcept>

#include "bridge/func_catalogue.h"
#include "host/callbacks.h"
#include "host/shown_output.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace testing {

const callback_table& module_under_test() { return module_callbacks; }

void finish_module_output() {
  flush_shown(std::chrono::seconds(30));
  forget_shown_destination();
}

sample_catalogue::sample_catalogue() {
  if (build_func_catalogue("COM.idl") != 0) {
    throw std::runtime_error("no COM.idl in the working directory");
  }
}

sample_catalogue::~sample_catalogue() = default;

}  // namespace testing
}  // namespace zelkapp
