// Registers the test component before the first test of a test program runs.
// The DLL's start-up, at the program's first zelkapp_init, creates the main
// class's object from whatever the machine has registered at that moment, and
// a registration that another build tree left would otherwise still be there.
// Linked into the test programs that use the component, not into the probe.
#include <gtest/gtest.h>

#include "bridge/testing/test_component_control.h"

namespace zelkapp {
namespace testing {
namespace {

class registered_component : public ::testing::Environment {
 public:
  void SetUp() override { test_component::ensure_registered(); }
};

// gtest owns and runs the environment.
::testing::Environment* const registration =
    ::testing::AddGlobalTestEnvironment(new registered_component);

}  // namespace
}  // namespace testing
}  // namespace zelkapp
