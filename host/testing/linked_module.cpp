#include <stdexcept>

#include "bridge/idl_reader.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace testing {

const callback_table& module_under_test() { return module_callbacks; }

sample_catalogue::sample_catalogue() {
  catalogue_map sample;
  if (read_idl_file("COM.idl", sample) != 0) {
    throw std::runtime_error("no COM.idl in the working directory");
  }
  saved_.swap(func_catalogue);
  func_catalogue.swap(sample);
}

sample_catalogue::~sample_catalogue() { func_catalogue.swap(saved_); }

}  // namespace testing
}  // namespace zelkapp
