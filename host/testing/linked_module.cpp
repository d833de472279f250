#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace testing {

const callback_table& module_under_test() { return module_callbacks; }

}  // namespace testing
}  // namespace zelkapp
