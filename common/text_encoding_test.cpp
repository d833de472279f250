// The conversions between UTF-8 and UTF-16, the same on every platform and in
// every locale.
#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace {

// Serves both directions: utf8 must decode to wide, and wide encoded again must equal what
// valid_utf8 makes of utf8. Where wide holds U+FFFD, the original bytes do not come back.
struct text_case {
  const char* name;
  std::string utf8;
  wide_string wide;  // what the component receives
};

// Has to stand above text_cases, whose strings are built from it at start-up in the order of
// definition.
const std::u16string fffd = u"\uFFFD";

// The number of U+FFFD in a row shows where a malformed sequence ends. E2 82 at the end of the
// text gives one, as both bytes could begin a well-formed sequence. ED A0 80 gives three: A0 is
// above the 9F allowed after ED, so ED stands alone, and the two trail bytes left over are stray.
// The literal with \xff is split because the b after it would be read as another hex digit.
const text_case text_cases[] = {
    {"empty", "", u""},
    {"ASCII", "plain ASCII", u"plain ASCII"},
    {"Latin-1 and the euro sign", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", u"\u00e9t\u00e9 \u20ac"},
    {"outside code page 1252", "\xc4\x80 \xc5\x81 \xef\xbc\xa1", u"\u0100 \u0141 \uff21"},
    {"Japanese with a 0x5C trail byte in Shift-JIS",
     "\xe5\xb1\xb1\xe7\x94\xb0 \xe8\xa1\xa8 \xe3\x82\xbd", u"\u5c71\u7530 \u8868 \u30bd"},
    {"outside the Basic Multilingual Plane", "a\xf0\x9f\x98\x80z", u"a\U0001F600z"},
    {"a byte that never starts a sequence",
     "a\xff"
     "b",
     u"a" + fffd + u"b"},
    {"a lead byte before a character", "\xc3(", fffd + u"("},
    {"a sequence cut off by the end", "ab\xe2\x82", u"ab" + fffd},
    {"a sequence cut off by a quotation mark", "\xf0\x9f\x98\"", fffd + u"\""},
    {"an encoded surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
    {"an overlong slash", "\xc0\xaf", fffd + fffd},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
    {"a lone trail byte between characters", "\xc3\xa9\x80\xc3\xa9", u"\u00e9" + fffd + u"\u00e9"},
};

class utf8_text : public ::testing::TestWithParam<text_case> {};

TEST_P(utf8_text, reaches_utf16_and_back_with_malformed_sequences_replaced) {
  const text_case& c = GetParam();
  EXPECT_EQ(utf8_to_wide(c.utf8), c.wide);
  const std::string valid = wide_to_utf8(c.wide);
  EXPECT_EQ(valid_utf8(c.utf8), valid);
  // A replaced sequence has lost its bytes, so only rows without U+FFFD can be compared with their
  // source.
  if (c.wide.find(u'\uFFFD') == wide_string::npos) {
    EXPECT_EQ(valid, c.utf8) << "well-formed text comes back byte for byte";
  }
}

INSTANTIATE_TEST_SUITE_P(cases, utf8_text, ::testing::ValuesIn(text_cases),
                         testing::case_name<text_case>);

TEST(text_encoding, a_nul_is_kept_as_any_other_character) {
  // The length 5 is needed: built from the bare literal, the string would end at the NUL and hold
  // just AB.
  EXPECT_EQ(utf8_to_wide(std::string("AB\0CD", 5)), wide_string(u"AB\0CD", 5));
  EXPECT_EQ(wide_to_utf8(wide_string(u"AB\0CD", 5)), std::string("AB\0CD", 5));
  EXPECT_EQ(utf8_to_wide(std::string("\0", 1)), wide_string(1, u'\0'));
  // Three bytes go in and five come out, as FF becomes EF BF BD while the NUL stays one byte.
  EXPECT_EQ(valid_utf8(std::string("A\0\xff", 3)), std::string("A\0\xef\xbf\xbd", 5));
}

TEST(text_encoding, unpaired_surrogates_from_the_component_become_the_replacement_character) {
  // The two halves of U+1F600, used below apart, in the wrong order and as a pair.
  const wide_string high(1, static_cast<char16_t>(0xD83D));
  const wide_string low(1, static_cast<char16_t>(0xDE00));
  EXPECT_EQ(wide_to_utf8(u"a" + high + u"b"),
            "a\xef\xbf\xbd"
            "b");
  // Low before high is no pair, so each is replaced by itself. The high one is also the last unit,
  // which covers the bound on looking ahead.
  EXPECT_EQ(wide_to_utf8(u"a" + low + high), "a\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(wide_to_utf8(high + low), "\xf0\x9f\x98\x80");
}

struct code_point_case {
  const char* name;
  char32_t code_point;
  std::string utf8;
};

// Rows stand on both sides of each limit in append_utf8, so a comparison that is off by one fails:
// 0x7F takes one byte and 0x80 two, 0x7FF two and 0x800 three, 0xFFFF three and 0x10000 four.
const code_point_case code_point_cases[] = {
    {"NUL", 0, std::string(1, '\0')},
    {"the last of one byte", 0x7F, "\x7f"},
    {"the first of two bytes", 0x80, "\xc2\x80"},
    {"the last of two bytes", 0x7FF, "\xdf\xbf"},
    {"the first of three bytes", 0x800, "\xe0\xa0\x80"},
    {"the last before the surrogates", 0xD7FF, "\xed\x9f\xbf"},
    {"a high surrogate", 0xD800, "\xef\xbf\xbd"},
    {"a low surrogate", 0xDFFF, "\xef\xbf\xbd"},
    {"the first after the surrogates", 0xE000, "\xee\x80\x80"},
    {"the last of three bytes", 0xFFFF, "\xef\xbf\xbf"},
    {"the first of four bytes", 0x10000, "\xf0\x90\x80\x80"},
    {"the last code point", 0x10FFFF, "\xf4\x8f\xbf\xbf"},
    {"beyond the last code point", 0x110000, "\xef\xbf\xbd"},
};

class code_point : public ::testing::TestWithParam<code_point_case> {};

TEST_P(code_point, is_appended_as_utf8_or_as_the_replacement_character) {
  const code_point_case& c = GetParam();
  // Starts with a letter to show that append_utf8 adds to the string and keeps what it held.
  std::string out = "a";
  append_utf8(out, c.code_point);
  EXPECT_EQ(out, "a" + c.utf8);
  // Ties the encoder to the decoder: bytes that read_utf8 refused would come back changed.
  EXPECT_EQ(valid_utf8(out), out) << "what is appended is always well-formed";
}

INSTANTIATE_TEST_SUITE_P(cases, code_point, ::testing::ValuesIn(code_point_cases),
                         testing::case_name<code_point_case>);

}  // namespace
}  // namespace zelkapp
