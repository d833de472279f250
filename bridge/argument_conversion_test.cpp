#include "bridge/argument_conversion.h"

#include <gtest/gtest.h>
#include <json/reader.h>

namespace zelkapp {
namespace {

Json::Value json(const std::string& text) {
  Json::Value v;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, v)) << text;
  return v;
}

struct number_case {
  const char* argument;  // JSON text
  const char* type;
  bool converts;
  std::int32_t number;
};

TEST(convert_argument, numbers_for_long_and_short) {
  const number_case cases[] = {
      {"\"42\"", "LONG", true, 42},
      {"\"12abc\"", "LONG", true, 12},
      {"\"abc\"", "LONG", true, 0},
      {"\"\"", "LONG", true, 0},
      {"\"  \\t-5\"", "LONG", true, -5},
      {"\"+7\"", "LONG", true, 7},
      {"\"- 5\"", "LONG", true, 0},
      {"\"99999999999999999999\"", "LONG", true, 2147483647},
      {"\"-99999999999999999999\"", "LONG", true, -2147483647 - 1},
      {"\"2147483648\"", "LONG", true, 2147483647},
      {"\"-2147483648\"", "LONG", true, -2147483647 - 1},
      {"true", "LONG", true, 1},
      {"false", "LONG", true, 0},
      {"null", "LONG", true, 0},
      {"3.9", "LONG", true, 3},
      {"-3.9", "LONG", true, -3},
      {"2147483647", "LONG", true, 2147483647},
      {"2147483648", "LONG", false, 0},
      {"-2147483649", "LONG", false, 0},
      {"1e12", "LONG", false, 0},
      {"[1]", "LONG", false, 0},
      {"{}", "LONG", false, 0},
      {"70000", "SHORT", true, 4464},
      {"\"70000\"", "SHORT", true, 4464},
      {"-1", "SHORT", true, -1},
      {"32768", "SHORT", true, -32768},
      {"65535", "SHORT", true, -1},
      {"4294967296", "SHORT", false, 0},
      {"[]", "SHORT", false, 0},
  };
  for (const number_case& c : cases) {
    argument_value out;
    EXPECT_EQ(convert_argument(json(c.argument), c.type, out), c.converts)
        << c.argument << " " << c.type;
    if (c.converts) {
      EXPECT_EQ(out.number, c.number) << c.argument << " " << c.type;
    }
  }
}

TEST(convert_argument, text_and_booleans) {
  struct case_row {
    const char* argument;
    const char* type;
    bool converts;
    std::string text;
    bool flag;
  } cases[] = {
      {"\"x\"", "BSTR", true, "x", false},         {"12", "BSTR", true, "12", false},
      {"-3", "BSTR", true, "-3", false},           {"0.5", "BSTR", true, "0.5", false},
      {"true", "BSTR", true, "true", false},       {"null", "BSTR", true, "", false},
      {"\"a\\u0000b\"", "BSTR", false, "", false}, {"\"\\u0000\"", "BSTR", false, "", false},
      {"\"ab\\u0000\"", "BSTR", false, "", false}, {"{}", "BSTR", false, "", false},
      {"[\"x\"]", "BSTR", false, "", false},       {"0", "VARIANT_BOOL", true, "", false},
      {"2", "VARIANT_BOOL", true, "", true},       {"-0.5", "VARIANT_BOOL", true, "", true},
      {"true", "VARIANT_BOOL", true, "", true},    {"false", "VARIANT_BOOL", true, "", false},
      {"null", "VARIANT_BOOL", true, "", false},   {"\"true\"", "VARIANT_BOOL", false, "", false},
      {"[]", "VARIANT_BOOL", false, "", false},    {"\"x\"", "VARIANT", false, "", false},
      {"\"x\"", "bstr", false, "", false},
  };
  for (const case_row& c : cases) {
    argument_value out;
    ASSERT_EQ(convert_argument(json(c.argument), c.type, out), c.converts)
        << c.argument << " " << c.type;
    if (!c.converts) continue;
    if (std::string(c.type) == "BSTR") {
      EXPECT_EQ(out.kind, argument_value::bstr);
      EXPECT_EQ(out.text, c.text) << c.argument;
    } else {
      EXPECT_EQ(out.kind, argument_value::bool_value);
      EXPECT_EQ(out.flag, c.flag) << c.argument;
    }
  }
}

}  // namespace
}  // namespace zelkapp
