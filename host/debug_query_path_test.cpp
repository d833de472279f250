// The diagnostic queries through the whole message path, each answered from
// a catalogue of its own: the reply's styled answer byte for byte.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "bridge/func_catalogue.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::page_receives_new_session;
using testing::reply;

const std::string U = "1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D";
const std::string V = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";

catalogue_map keyed(std::initializer_list<func_info> entries) {
  catalogue_map catalogue;
  for (const func_info& info : entries) catalogue[info.func_name] = info;
  return catalogue;
}

using testing::escaped;

std::string request(const char* name, const char* param) {
  return std::string("{\"call_cmd_id\":\"d\",\"zelk_func_name\":\"") + name +
         "\",\"param\":" + param + "}";
}

struct path_case {
  const char* name;
  func_info entry;
  std::string request;
  std::string answer;  // the result text before the reply escapes it
};

const func_info twenty_five{
    U,
    "Many",
    {"BSTR", "LONG", "SHORT", "VARIANT_BOOL", "BSTR", "LONG", "SHORT", "VARIANT_BOOL",
     "BSTR", "LONG", "SHORT", "VARIANT_BOOL", "BSTR", "LONG", "SHORT", "VARIANT_BOOL",
     "BSTR", "LONG", "SHORT", "VARIANT_BOOL", "BSTR", "LONG", "SHORT", "VARIANT_BOOL",
     "BSTR"},
    "LONG"};

// The one-line forms of these two would be 73 and 74 characters long.
const func_info seventy_three{
    U, "Short73", {"SHORT", "SHORT", "SHORT", "SHORT", "SHORT", "SHORT", "SHORT", "LONG"}, "BSTR"};
const func_info seventy_four{
    U, "Long74", {"VARIANT_BOOL", "VARIANT_BOOL", "VARIANT_BOOL", "BSTR", "LONG", "BSTR"}, "BSTR"};

TEST(debug_query, answers_through_the_message_path_byte_for_byte) {
  std::string many_lines;
  for (size_t i = 0; i < twenty_five.in_type.size(); ++i) {
    many_lines += "      \"" + twenty_five.in_type[i] + "\"" +
                  (i + 1 < twenty_five.in_type.size() ? ",\n" : "\n");
  }
  const path_case cases[] = {
      {"25 argument types, one per line", twenty_five, request("debug_query_func", "[\"Many\"]"),
       "{\n"
       "   \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
       "   \"func_name\" : \"Many\",\n"
       "   \"in_type\" : [\n" +
           many_lines +
           "   ],\n"
           "   \"out_type\" : \"LONG\"\n"
           "}\n"},
      {"a one-line form of 73 characters stays on its line", seventy_three,
       request("debug_query_func", "[\"Short73\"]"),
       "{\n"
       "   \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
       "   \"func_name\" : \"Short73\",\n"
       "   \"in_type\" : [ \"SHORT\", \"SHORT\", \"SHORT\", \"SHORT\", \"SHORT\", \"SHORT\", "
       "\"SHORT\", \"LONG\" ],\n"
       "   \"out_type\" : \"BSTR\"\n"
       "}\n"},
      {"a one-line form of 74 characters is one type per line", seventy_four,
       request("debug_query_func", "[\"Long74\"]"),
       "{\n"
       "   \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
       "   \"func_name\" : \"Long74\",\n"
       "   \"in_type\" : [\n"
       "      \"VARIANT_BOOL\",\n"
       "      \"VARIANT_BOOL\",\n"
       "      \"VARIANT_BOOL\",\n"
       "      \"BSTR\",\n"
       "      \"LONG\",\n"
       "      \"BSTR\"\n"
       "   ],\n"
       "   \"out_type\" : \"BSTR\"\n"
       "}\n"},
      {"the same inside the list, one level deeper", seventy_four,
       request("debug_query_all_func", "[]"),
       "[\n"
       "   {\n"
       "      \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
       "      \"func_name\" : \"Long74\",\n"
       "      \"in_type\" : [\n"
       "         \"VARIANT_BOOL\",\n"
       "         \"VARIANT_BOOL\",\n"
       "         \"VARIANT_BOOL\",\n"
       "         \"BSTR\",\n"
       "         \"LONG\",\n"
       "         \"BSTR\"\n"
       "      ],\n"
       "      \"out_type\" : \"BSTR\"\n"
       "   }\n"
       "]\n"},
      {"a method without arguments",
       {V, "Bare", {}, "VARIANT_BOOL"},
       request("debug_query_func", "[\"Bare\"]"),
       "{\n"
       "   \"clsid\" : \"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\",\n"
       "   \"func_name\" : \"Bare\",\n"
       "   \"in_type\" : [],\n"
       "   \"out_type\" : \"VARIANT_BOOL\"\n"
       "}\n"},
      {"a catalogued method named like a query is described, not called",
       {U, "debug_query_func", {"BSTR"}, "BSTR"},
       request("debug_query_func", "[\"debug_query_func\"]"),
       "{\n"
       "   \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
       "   \"func_name\" : \"debug_query_func\",\n"
       "   \"in_type\" : [ \"BSTR\" ],\n"
       "   \"out_type\" : \"BSTR\"\n"
       "}\n"},
      {"a catalogued method named like the list is listed, not called",
       {U, "debug_query_all_func", {}, "LONG"},
       request("debug_query_all_func", "[]"),
       "[\n"
       "   {\n"
       "      \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
       "      \"func_name\" : \"debug_query_all_func\",\n"
       "      \"in_type\" : [],\n"
       "      \"out_type\" : \"LONG\"\n"
       "   }\n"
       "]\n"},
  };
  for (const path_case& c : cases) {
    EXPECT_EQ(page_receives_new_session(keyed({c.entry}), c.request), reply("d", escaped(c.answer)))
        << c.name;
  }
}

TEST(debug_query, lists_upper_case_names_before_lower_case_ones) {
  const catalogue_map catalogue = keyed({{U, "alpha", {"LONG"}, "BSTR"}, {V, "Zeta", {}, "SHORT"}});
  EXPECT_EQ(page_receives_new_session(catalogue, request("debug_query_all_func", "null")),
            reply("d", escaped("[\n"
                               "   {\n"
                               "      \"clsid\" : \"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\",\n"
                               "      \"func_name\" : \"Zeta\",\n"
                               "      \"in_type\" : [],\n"
                               "      \"out_type\" : \"SHORT\"\n"
                               "   },\n"
                               "   {\n"
                               "      \"clsid\" : \"1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D\",\n"
                               "      \"func_name\" : \"alpha\",\n"
                               "      \"in_type\" : [ \"LONG\" ],\n"
                               "      \"out_type\" : \"BSTR\"\n"
                               "   }\n"
                               "]\n")));
}

TEST(debug_query, an_empty_catalogue_lists_nothing_and_describes_nothing) {
  const catalogue_map catalogue;
  EXPECT_EQ(page_receives_new_session(catalogue, request("debug_query_all_func", "[]")),
            "{\n   \"call_cmd_id\" : \"d\",\n   \"retVal\" : \"[]\\n\"\n}\n");
  EXPECT_EQ(page_receives_new_session(catalogue, request("debug_query_func", "[\"SOF_Login\"]")),
            reply("d", "function not exist"));
}

}  // namespace
}  // namespace zelkapp
