#include "host/request_log.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace {

struct log_case {
  std::string message;
  std::string shown;
};

TEST(request_log_text, masks_arguments_and_cookie_and_keeps_the_rest) {
  const log_case cases[] = {
      {"{\"param\":[\"1234\"]}", "{\"param\":[\"***\"]}"},
      {"{\"param\" : [ 1, true, null, {\"pin\":\"1\"}, [\"2\"] ] }",
       "{\"param\" : [ \"***\", \"***\", \"***\", \"***\", \"***\" ] }"},
      {"{\"param\":[]}", "{\"param\":[]}"},
      {"{\"param\":\"1234\"}", "{\"param\":\"***\"}"},
      {"{\"param\":{\"pin\":\"1234\"}}", "{\"param\":\"***\"}"},
      {"{\"cookie\":\"a=1; b=2\"}", "{\"cookie\":\"***\"}"},
      {"{\"cookie\":{\"a\":\"1\"}}", "{\"cookie\":\"***\"}"},
      {"{\"cookie\":\"x\",\"param\":[\"\\u0031\\\"\"], \"call_cmd_id\":\"c\"}",
       "{\"cookie\":\"***\",\"param\":[\"***\"], \"call_cmd_id\":\"c\"}"},
      {"/* note */ {\"param\":[\"1\"] // x\n}", "/* note */ {\"param\":[\"***\"] // x\n}"},
      {"[\"1234\"]", "[\"1234\"]"},  // no envelope members: nothing is used, nothing masked
      {"{\"a\":{\"param\":[\"k\"]}}", "{\"a\":{\"param\":[\"k\"]}}"},
      {"{\"param\":[\"1\"]} trailing", "{\"param\":[\"***\"]} trailing"},
      {std::string("{\"param\":[\"1\"]}\0tail", 20), "{\"param\":[\"***\"]}"},
      {"{\"param\":[\"1\"],\"param\":[\"2\"]}", "[request of 29 bytes not shown]"},
      {"{\"param\":[\"1\"", "[request of 13 bytes not shown]"},
      {"", ""},
  };
  for (const log_case& c : cases) {
    EXPECT_EQ(request_log_text(c.message.data(), c.message.size()), c.shown) << c.message;
  }
}

}  // namespace
}  // namespace zelkapp
