/*
 * Checks the styled writer against jsoncpp's own StyledWriter where the two must agree, and
 * against literal text for the bytes they treat differently. The writer for objects of strings is
 * then compared with write_styled on the same object, so its layout rests on the earlier
 * comparison. Table rows carry the edge cases: the array limits, each kind of escape, and NUL and
 * high bytes.
 */
#include "common/json/styled_writer.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <string>
#include <utility>
#include <vector>

namespace zelkapp {
namespace {

// The false leaves comments uncollected, since StyledWriter would write them and write_styled does
// not. A text that fails to parse fails the test but does not stop it.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, v, false)) << text;
  return v;
}

// Each string repeats one letter, going from a to z and round again: strings_array(2, 3) gives
// ["aaa","bbb"].
std::string strings_array(int count, int length) {
  std::string out = "[";
  for (int i = 0; i < count; ++i)
    out += (i ? ",\"" : "\"") + std::string(length, 'a' + i % 26) + "\"";
  return out + "]";
}

// On ASCII text without control bytes the layout must be exactly jsoncpp's.
TEST(write_styled, lays_out_values_as_the_styled_writer_does) {
  // 24 one-letter strings pass the count test (72) but are 4 + 46 + 72 = 122 wide, so their
  // measured texts go one per line; 25 (75) are split by the count alone. The control bytes in the
  // last row have no letters in their hex form, so the case of hex digits plays no part here.
  const std::string documents[] = {
      "{}",
      "[]",
      "null",
      "true",
      "-12",
      "18446744073709551615",
      "3.25",
      "\"x\"",
      "{\"call_cmd_id\":\"\",\"retVal\":\"\"}",
      "{\"b\":1,\"a\":{\"d\":[],\"c\":{}},\"B\":[1,2,3],\"_\":null}",
      "{\"clsid\":\"A\",\"func_name\":\"f\",\"in_type\":[\"BSTR\",\"LONG\"],\"out_type\":\"BSTR\"}",
      "[{\"a\":1},{\"b\":[1,[2,[]]]}]",
      "[[],{},[1],\"x\"]",
      "{\"k\":" + strings_array(24, 1) + "}",  // 24 short elements: one line
      "{\"k\":" + strings_array(25, 1) + "}",  // 25: one per line
      "{\"k\":" + strings_array(2, 30) + "}",  // 4+2+64 = 70 characters: one line
      "{\"k\":" + strings_array(2, 32) + "}",  // 74 characters: one per line
      "{\"k\":" + strings_array(2, 31) + "}",  // 72 characters: one line
      "[" + strings_array(3, 40) + "," + strings_array(1, 2) + "]",
      "{\"quote\":\"a\\\"b\",\"slash\":\"a/"
      "b\",\"tab\":\"a\\tb\",\"nl\":\"a\\nb\",\"bs\":\"a\\\\b\"}",
      "{\"\\u0001\":\"\\u0007\"}",
  };
  for (const std::string& doc : documents) {
    const Json::Value value = parse(doc);
    Json::StyledWriter reference;
    EXPECT_EQ(write_styled(value), reference.write(value)) << doc;
  }
}

TEST(quote_json_string, escapes_control_bytes_in_upper_case_and_copies_high_bytes) {
  // The NUL row gives its length, because a string built from a bare literal ends at the first
  // NUL.
  struct escape_case {
    std::string raw;
    std::string quoted;
  } cases[] = {
      {"", "\"\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x01\x0b\x1a\x1f", "\"\\u0001\\u000B\\u001A\\u001F\""},
      {"\x7f", "\"\x7f\""},
      {"\xe9t\xe9", "\"\xe9t\xe9\""},  // ANSI text passes through as bytes
      {"\x80\xff\xc3\xa9", "\"\x80\xff\xc3\xa9\""},
  };
  for (const escape_case& c : cases) {
    EXPECT_EQ(quote_json_string(c.raw.data(), c.raw.data() + c.raw.size()), c.quoted);
  }
}

TEST(write_styled, writes_ansi_text_byte_for_byte_where_jsoncpp_would_not) {
  Json::Value reply(Json::objectValue);
  reply["call_cmd_id"] = "\xe9t\xe9";
  // Four bytes: a, 0x1F, NUL and b. The NUL must come out as an escape and not end the value.
  reply["retVal"] = std::string("a\x1f\0b", 4);
  EXPECT_EQ(write_styled(reply),
            "{\n   \"call_cmd_id\" : \"\xe9t\xe9\",\n   \"retVal\" : \"a\\u001F\\u0000b\"\n}\n");
}

// An object of strings written without building it: the same text as the
// object built and written.
TEST(write_styled_strings, writes_what_write_styled_writes_for_the_same_object) {
  // The length 13 in the escapes row takes the literal's 12 characters and its closing NUL, so
  // that value has one NUL inside and one at its end. Names are ordered by their raw bytes: the
  // tab comes before a, whatever its escape looks like.
  struct strings_case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> members;  // in byte order of names
  } cases[] = {
      {"no member", {}},
      {"one member", {{"retVal", "x"}}},
      {"a reply", {{"call_cmd_id", "42"}, {"retVal", "3.1"}}},
      {"a reply with its cookie",
       {{"call_cmd_id", "a"}, {"retVal", ""}, {"set-cookie", "websocketsession=1700000000"}}},
      {"escapes", {{"call_cmd_id", std::string("\"\\/\b\f\n\r\t\x01\x1f\0x", 13)}}},
      {"high bytes", {{"a", "\xe9t\xe9 \xe2\x82\xac \x7f \xff"}}},
      {"escaped names", {{"\t", "1"}, {"a\"b", "2"}}},
      {"a long value", {{"retVal", std::string(5000, 'v')}}},
  };
  for (const strings_case& c : cases) {
    Json::Value object(Json::objectValue);
    std::vector<text_member> members;
    // By reference, because text_member keeps a reference to the string; a copied m would leave it
    // dangling after each turn.
    for (const auto& m : c.members) {
      object[m.first] = m.second;
      members.push_back({m.first, m.second});
    }
    EXPECT_EQ(write_styled_strings(members.data(), members.size()), write_styled(object)) << c.name;
  }
  const std::string id = "7", result = "r";
  EXPECT_EQ(write_styled_strings({{"call_cmd_id", id}, {"retVal", result}}),
            "{\n   \"call_cmd_id\" : \"7\",\n   \"retVal\" : \"r\"\n}\n");
}

}  // namespace
}  // namespace zelkapp
