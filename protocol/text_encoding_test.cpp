// The conversions in the code page the tests run in, 1252 (the portable build
// uses it too).
#include "protocol/text_encoding.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace {

TEST(text_encoding, empty_text_stays_empty) {
  EXPECT_EQ(utf8_to_ansi(""), "");
  EXPECT_EQ(ansi_to_utf8(""), "");
  EXPECT_EQ(ansi_to_wide(""), wide_string());
  EXPECT_EQ(wide_to_ansi(wide_string()), "");
}

TEST(text_encoding, explicit_length_conversions) {
  struct conversion_case {
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xc3\xa9t\xc3\xa9", "\xe9t\xe9"},
      {"\xe2\x82\xac \xc5\x93 \xc3\xbf", "\x80 \x9c \xff"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // a NUL is converted and counted
      {"\xe4\xb8\xad", "?"},                           // not in the code page: its default
  };
  for (const conversion_case& c : cases) {
    EXPECT_EQ(utf8_to_ansi(c.utf8), c.ansi);
    if (c.ansi != "?") {
      EXPECT_EQ(ansi_to_utf8(c.ansi), c.utf8);
    }
  }
}

TEST(text_encoding, malformed_utf8_does_not_stop_the_conversion) {
  for (const std::string& bad : {std::string("\xff"), std::string("\xc3"), std::string("\xe2\x82"),
                                 std::string("\xed\xa0\x80"), std::string("\xc0\xaf")}) {
    const std::string out = utf8_to_ansi("ab" + bad + "\xc3\xa9z");
    ASSERT_GE(out.size(), 4u) << out;
    EXPECT_EQ(out.substr(0, 2), "ab");
    EXPECT_EQ(out.substr(out.size() - 2), "\xe9z");
  }
}

TEST(text_encoding, nul_terminated_conversions_stop_at_the_first_nul) {
  EXPECT_EQ(ansi_to_wide(std::string("AB\0CD", 5)), wide_string(u"AB"));
  EXPECT_EQ(ansi_to_wide("\xe9\x80"), wide_string(u"\u00e9\u20ac"));
  EXPECT_EQ(wide_to_ansi(wide_string(u"AB\0CD", 5)), "AB");
  EXPECT_EQ(wide_to_ansi(u"\u00e9\u20ac"), "\xe9\x80");
  EXPECT_EQ(wide_to_ansi(u"x\u4e2dy"), "x?y");
}

}  // namespace
}  // namespace zelkapp
