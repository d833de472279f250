#include "protocol/debug_query.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bridge/func_catalogue.h"
#include "common/json/json_reading.h"

namespace zelkapp {
namespace {

const std::string U = "1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D";
const std::string V = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

Json::Value json(const char* text) {
  Json::Value value;
  EXPECT_TRUE(parse_json(text, value)) << text;
  return value;
}

struct direct_case {
  std::string name;
  const char* params;
  int answered;
  std::string result;
};

TEST(debug_query, answers_its_two_names_and_declines_every_other) {
  const catalogue_map catalogue = {{"Known", {U, "Known", {"SHORT"}, "LONG"}}};
  const std::string known =
      "{\n"
      "   \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
      "   \"func_name\" : \"Known\",\n"
      "   \"in_type\" : [ \"SHORT\" ],\n"
      "   \"out_type\" : \"LONG\"\n"
      "}\n";
  const direct_case cases[] = {
      {"Known", "[\"Known\"]", 0, "before"},
      {"Debug_Query_Func", "[\"Known\"]", 0, "before"},
      {"debug_query_all", "[]", 0, "before"},
      {"", "[]", 0, "before"},
      {std::string("debug_query_func\0", 17), "[\"Known\"]", 0, "before"},
      {"debug_query_func", "{\"0\":\"Known\"}", 1, "before"},
      {"debug_query_func", "null", 1, "before"},
      {"debug_query_func", "[]", 1, "before"},
      {"debug_query_func", "[true]", 1, "before"},
      {"debug_query_func", "[null, \"Known\"]", 1, "before"},
      {"debug_query_func", "[\"Nope\"]", 1, "function not exist"},
      {"debug_query_func", "[\"Known\"]", 1, known},
      {"debug_query_all_func", "null", 1,
       "[\n" + std::string("   {\n"
                           "      \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
                           "      \"func_name\" : \"Known\",\n"
                           "      \"in_type\" : [ \"SHORT\" ],\n"
                           "      \"out_type\" : \"LONG\"\n"
                           "   }\n"
                           "]\n")},
  };
  for (const direct_case& c : cases) {
    std::string result = "before";
    EXPECT_EQ(debug_query(c.name, json(c.params), result, catalogue), c.answered)
        << c.name << c.params;
    EXPECT_EQ(result, c.result) << c.name << c.params;
  }
}

}  // namespace
}  // namespace zelkapp
