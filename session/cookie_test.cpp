// Reading the session identifier from the message bytes: the three text
// operations and the extraction, each as a table of cases.
#include "session/cookie.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/testing/case_name.h"

namespace websocket_session {
namespace {

using zelkapp::testing::case_name;

struct split_case {
  const char* name;
  std::string text, delim;
  cookie_vec pieces;
};

const split_case split_cases[] = {
    {"empty piece between two delimiters", "a;;b", ";", {"a", "", "b"}},
    {"empty piece before a leading delimiter", ";a", ";", {"", "a"}},
    {"no piece after a trailing delimiter", "a;", ";", {"a"}},
    {"empty text", "", ";", {}},
    {"delimiter alone", ";", ";", {""}},
    {"no delimiter", "a=1", ";", {"a=1"}},
    {"delimiter of several characters", "a--b-c--", "--", {"a", "b-c"}},
};

class split_test : public ::testing::TestWithParam<split_case> {};

TEST_P(split_test, appends_the_pieces_between_delimiters) {
  const split_case& c = GetParam();
  cookie_vec pieces{"kept"};  // split appends; it does not clear
  split(c.text, c.delim, pieces);
  cookie_vec expected{"kept"};
  expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
  EXPECT_EQ(pieces, expected);
}

INSTANTIATE_TEST_SUITE_P(cases, split_test, ::testing::ValuesIn(split_cases),
                         case_name<split_case>);

struct trim_case {
  const char* name;
  std::string text, trimmed;
};

const trim_case trim_cases[] = {
    {"spaces on both sides", "  a b  ", "a b"},
    {"nothing to remove", "a", "a"},
    {"empty text", "", ""},
    {"spaces only stay", "   ", "   "},
    {"only the space character is removed",
     " \t\r\n\xc2\xa0"
     "a\t ",
     "\t\r\n\xc2\xa0"
     "a\t"},
};

class trim_test : public ::testing::TestWithParam<trim_case> {};

TEST_P(trim_test, removes_leading_and_trailing_spaces) {
  EXPECT_EQ(trim(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(cases, trim_test, ::testing::ValuesIn(trim_cases), case_name<trim_case>);

struct parse_case {
  const char* name;
  std::string cookie;
  cookie_map cookies;
};

const parse_case parse_cases[] = {
    {"pieces with spaces", "a=1; b = 2 ;c= 3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
    {"the last piece of a name wins", "a=1; a=2", {{"a", "2"}}},
    {"only the first = separates", "a=b=c", {{"a", "b=c"}}},
    {"empty name", "=x", {{"", "x"}}},
    {"empty value", "k=", {{"k", ""}}},
    {"pieces without = are skipped", "flag; ;; k=v", {{"k", "v"}}},
    {"names are case-sensitive", "K=1; k=2", {{"K", "1"}, {"k", "2"}}},
    {"empty cookie string", "", {}},
};

class parse_cookie_test : public ::testing::TestWithParam<parse_case> {};

TEST_P(parse_cookie_test, maps_each_name_to_its_value) {
  cookie_map cookies;
  parse_cookie(GetParam().cookie, cookies);
  EXPECT_EQ(cookies, GetParam().cookies);
}

INSTANTIATE_TEST_SUITE_P(cases, parse_cookie_test, ::testing::ValuesIn(parse_cases),
                         case_name<parse_case>);

// A request whose "cookie" member is the given JSON text.
std::string with_cookie(const std::string& cookie_json) {
  return "{\"call_cmd_id\":\"1\",\"cookie\":" + cookie_json + ",\"param\":[]}";
}

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct read_case {
  const char* name;
  std::string message;
  std::string id;
};

const read_case read_cases[] = {
    {"among other cookies", with_cookie("\"a=1; websocketsession=42; b=2\""), "42"},
    {"spaces around name and value", with_cookie("\"  websocketsession = 42  \""), "42"},
    {"a tab is kept", with_cookie("\"websocketsession=\\t42\""), "\t42"},
    {"the last of two pieces wins", with_cookie("\"websocketsession=1; websocketsession=2\""), "2"},
    {"value holding =", with_cookie("\"websocketsession=a=b\""), "a=b"},
    {"names are case-sensitive", with_cookie("\"WebSocketSession=42\""), ""},
    {"a longer name", with_cookie("\"websocketsessions=42\""), ""},
    {"a shorter name", with_cookie("\"websocketsessio=42\""), ""},
    {"a space inside the name", with_cookie("\"websocket session=42\""), ""},
    {"the name alone, then another piece",
     with_cookie("\"websocketsession; a=websocketsession=4\""), ""},
    {"a name of spaces", with_cookie("\"   =5; websocketsession=6\""), "6"},
    {"no =", with_cookie("\"websocketsession\""), ""},
    {"empty value", with_cookie("\"websocketsession=\""), ""},
    {"value of three spaces", with_cookie("\"websocketsession=   \""), "   "},
    {"empty pieces", with_cookie("\";;websocketsession=7;\""), "7"},
    {"other cookies only", with_cookie("\"a=1; b=2\""), ""},
    {"empty cookie string", with_cookie("\"\""), ""},
    {"cookie is a number", with_cookie("42"), ""},
    {"cookie is null", with_cookie("null"), ""},
    {"cookie is an object", with_cookie("{\"websocketsession\":\"42\"}"), ""},
    {"cookie is an array", with_cookie("[\"websocketsession=42\"]"), ""},
    {"no cookie", "{\"call_cmd_id\":\"1\"}", ""},
    {"not json", "websocketsession=42", ""},
    {"empty message", "", ""},
    {"unterminated object", "{\"cookie\":\"websocketsession=42\"", ""},
    {"top-level array", "[{\"cookie\":\"websocketsession=42\"}]", ""},
    {"top-level string", "\"websocketsession=42\"", ""},
    {"1000 levels of nesting", "{\"cookie\":\"websocketsession=5\",\"x\":" + nested(999) + "}",
     "5"},
    {"1001 levels of nesting", "{\"cookie\":\"websocketsession=5\",\"x\":" + nested(1000) + "}",
     ""},
    {"comments around members",
     "/* a */ {\"cookie\" : /* b */ \"websocketsession=9\" // c\n , \"x\": 1 /* d */ }", "9"},
    {"raw non-ASCII bytes come back byte for byte",
     with_cookie("\"websocketsession=\xc3\xa9\xe2\x82\xac\xff\x80\""),
     "\xc3\xa9\xe2\x82\xac\xff\x80"},
    {"escapes are decoded by the reader", with_cookie("\"websocketsession=\\u0034\\u0032\\u00e9\""),
     "42\xc3\xa9"},
    {"a NUL byte does not end the message",
     std::string("{\"x\":\"a\0b\",\"cookie\":\"websocketsession=3\"}", 41), "3"},
};

class read_session_id_test : public ::testing::TestWithParam<read_case> {};

TEST_P(read_session_id_test, gives_the_session_cookie_or_nothing) {
  const std::string& message = GetParam().message;
  EXPECT_EQ(read_session_id(message.data(), static_cast<int>(message.size())), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(cases, read_session_id_test, ::testing::ValuesIn(read_cases),
                         case_name<read_case>);

TEST(read_session_id, reads_exactly_len_bytes) {
  const std::string buffer = "{\"cookie\":\"websocketsession=12\"}";
  // Cut short, the object is not closed and cannot be read.
  EXPECT_EQ(read_session_id(buffer.data(), static_cast<int>(buffer.size()) - 1), "");
  EXPECT_EQ(read_session_id(buffer.data(), static_cast<int>(buffer.size())), "12");
}

}  // namespace
}  // namespace websocket_session
