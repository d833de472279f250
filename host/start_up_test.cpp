// Start-up as the host sees it: the DLL reads COM.idl from the current
// directory at the first zelkapp_init, and at that one only.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "bridge/testing/scratch_file.h"
#include "host/testing/module_under_test.h"
#include "host/zelkapp_module.h"

namespace zelkapp {
namespace testing {
HMODULE loaded_module();
}

namespace {

using testing::page_receives_new_session;

const char* const list_request = "{\"zelk_func_name\":\"debug_query_all_func\"}";

TEST(start_up, a_second_zelkapp_init_reads_no_other_com_idl) {
  testing::module_under_test();  // the first zelkapp_init, in the working directory
  const std::string first = page_receives_new_session(list_request);
  EXPECT_NE(first.find("SOF_SignData"), std::string::npos) << first;

  testing::scratch_file other(
      "[uuid(1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D)]\n"
      "HRESULT Other([out, retval] LONG* r);\n");
  char saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(other.folder().c_str()));
  auto init = reinterpret_cast<init_function>(
      reinterpret_cast<void*>(GetProcAddress(testing::loaded_module(), init_export_name)));
  const void* table = init();
  SetCurrentDirectoryA(saved);

  EXPECT_EQ(table, &testing::module_under_test());
  EXPECT_EQ(page_receives_new_session(list_request), first);
}

}  // namespace
}  // namespace zelkapp
