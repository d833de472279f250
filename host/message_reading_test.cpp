// One reading of a message serves the masking of what standard output shows, the session step and
// the handler only where it gives each of them what its own reader gives: the rows are messages on
// which the two readers agree and messages on which they differ.
#include "host/message_reading.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json/json_reading.h"
#include "common/testing/case_name.h"
#include "host/masked_text.h"

namespace zelkapp {
namespace {

using testing::case_name;

struct reading_case {
  const char* name;
  std::string message;
  bool masked, request;  // whether each reader takes the message
};

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

const reading_case reading_cases[] = {
    {"a request", "{\"call_cmd_id\":\"1\",\"zelk_func_name\":\"f\",\"param\":[\"a\",2]}", true,
     true},
    {"comments", "/* a */ {\"call_cmd_id\" : \"a\" // b\n , \"x\": 1 /* c */ }", true, true},
    {"text after the value", "{\"call_cmd_id\":\"a\"} junk", true, true},
    {"a key given twice", "{\"call_cmd_id\":\"a\",\"call_cmd_id\":\"b\"}", false, true},
    {"a key given twice further in", "{\"param\":[{\"k\":1,\"k\":2}]}", false, true},
    {"a number written with a plus", "{\"param\":[+5]}", true, false},
    {"a plus inside a string", "{\"param\":[\"+5\"],\"call_cmd_id\":\"a+b\"}", true, true},
    {"a plus in an exponent", "{\"param\":[1e+5, 2E+0]}", true, true},
    {"a byte order mark", "\xEF\xBB\xBF{\"call_cmd_id\":\"a\"}", false, false},
    {"minus infinity at the top", "-Infinity", false, true},
    {"a lone minus", "[-]", true, true},
    {"integers around 2^31",
     "{\"param\":[2147483647, 2147483648, -2147483648, -2147483649, 4294967296]}", true, true},
    {"integers around 2^63",
     "{\"param\":[9223372036854775807, 9223372036854775808, -9223372036854775808, "
     "18446744073709551615, 18446744073709551616]}",
     true, true},
    {"integers deep inside", "{\"param\":[{\"a\":[3000000000]}],\"x\":{\"y\":5000000000}}", true,
     true},
    {"numbers that are not integers", "{\"param\":[1.5, -0.0, 1e3, -.5]}", true, true},
    {"an integer at the top", "3000000000", true, true},
    {"not json", "not json", false, false},
    {"unterminated", "{\"call_cmd_id\":\"a\"", false, false},
    {"empty", "", false, false},
    {"single quotes", "{'a':1}", false, false},
    {"a trailing comma", "{\"a\":1,}", false, false},
    {"1000 levels of nesting", nested(1000), true, true},
    {"1001 levels of nesting", nested(1001), false, false},
    {"a NUL byte", std::string("{\"call_cmd_id\":\"a\0b\"}", 22), true, true},
};

class message_reading_rows : public ::testing::TestWithParam<reading_case> {};

TEST_P(message_reading_rows, gives_each_step_what_its_own_reader_gives) {
  const reading_case& c = GetParam();
  const message_reading reading(c.message);

  Json::Value masked;
  const bool masked_ok = read_for_masking(c.message, masked);
  EXPECT_EQ(masked_ok, c.masked);
  ASSERT_EQ(reading.for_masking() != nullptr, masked_ok);
  // The masking reads values and their places in the text.
  if (masked_ok) {
    EXPECT_EQ(masked_request_text(c.message, reading.for_masking()),
              masked_request_text(c.message, &masked));
  }

  Json::Value request;
  const bool request_ok = parse_json(c.message, request);
  EXPECT_EQ(request_ok, c.request);
  ASSERT_EQ(reading.request() != nullptr, request_ok);
  // Value by value and type by type, as the classic reader reads it.
  if (request_ok) {
    EXPECT_EQ(*reading.request(), request) << reading.request()->toStyledString();
  }
}

INSTANTIATE_TEST_SUITE_P(cases, message_reading_rows, ::testing::ValuesIn(reading_cases),
                         case_name<reading_case>);

}  // namespace
}  // namespace zelkapp
