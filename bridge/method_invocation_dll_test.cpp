// A component call through the real DLL, whose catalogue comes from the
// COM.idl in the test program's working directory.
#include <gtest/gtest.h>
#include <json/reader.h>

#include "bridge/testing/test_component_control.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::test_component;

std::string ret_val(const std::string& reply) {
  Json::Value v;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(reply, v)) << reply;
  return v["retVal"].asString();
}

TEST(dll_component_calls, reach_the_component_with_the_catalogued_types) {
  test_component::ensure_registered();
  test_component::reset();
  VARIANT yes;
  VariantInit(&yes);
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  test_component::set_reply(L"SOF_Login", S_OK, &yes);
  test_component::set_text_reply(L"SOF_GenRandom", L"cmFuZG9t");

  EXPECT_EQ(ret_val(testing::page_receives(
                "{\"call_cmd_id\":\"1\",\"zelk_func_name\":\"SOF_Login\",\"param\":[\"c1\",\"1234\"]}")),
            "true");
  EXPECT_EQ(ret_val(testing::page_receives(
                "{\"call_cmd_id\":\"2\",\"zelk_func_name\":\"SOF_GenRandom\",\"param\":[70000]}")),
            "cmFuZG9t");
  const auto calls = test_component::calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, L"SOF_Login");
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(std::wstring(calls[0].args[0].bstrVal), L"1234");
  EXPECT_EQ(std::wstring(calls[0].args[1].bstrVal), L"c1");
  ASSERT_EQ(calls[1].args.size(), 1u);
  EXPECT_EQ(calls[1].args[0].vt, VT_I2) << "SOF_GenRandom takes a SHORT";
  EXPECT_EQ(calls[1].args[0].iVal, 4464);
  test_component::reset();  // later tests expect a component that knows no method
}

}  // namespace
}  // namespace zelkapp
