/*
 * Checks that the wrapper builds its value in place, gives access to it and leaves its destructor
 * uncalled.
 */
#include "common/no_destructor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zelkapp {
namespace {

// Counts its destructions through a pointer, so the count can be read after the holder's scope has
// ended.
struct watched {
  watched(int* destroyed, std::string name) : destroyed(destroyed), name(std::move(name)) {}
  ~watched() { ++*destroyed; }
  int* destroyed;
  std::string name;
};

TEST(no_destructor, builds_the_value_from_its_arguments_and_never_destroys_it) {
  int destroyed = 0;
  {
    no_destructor<watched> held(&destroyed, "kept");
    EXPECT_EQ(held->name, "kept");
    EXPECT_EQ((*held).destroyed, &destroyed);
    held->name = "changed";
    EXPECT_EQ(held.get()->name, "changed");
  }
  EXPECT_EQ(destroyed, 0);
}

TEST(no_destructor, a_function_local_one_is_the_same_value_on_every_call) {
  // The return type is spelled out because a deduced one would drop the reference and return a
  // copy.
  const auto instance = []() -> std::string& {
    static no_destructor<std::string> value("first");
    return *value;
  };
  instance() += " and more";
  EXPECT_EQ(instance(), "first and more");
  EXPECT_EQ(&instance(), &instance());
}

}  // namespace
}  // namespace zelkapp
