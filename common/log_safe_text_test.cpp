/*
 * Checks the escaped form of text bound for a log, row by row, against literal results. The rows
 * sit on both sides of each limit: the first and last C1 control, the characters beside U+2028,
 * and the various malformed forms of UTF-8. Further tests cover the mode that keeps line feeds and
 * appending to a string already in use.
 */
#include "common/log_safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelkapp {
namespace {

struct escape_case {
  const char* name;
  std::string text;
  std::string logged;
};

// Some literals are split because a hex escape takes in every hex digit after it: the b in "\x80"
// "b" would otherwise belong to the escape. In the row with a lead byte before ASCII, only the
// lead byte is escaped and the bracket is kept, so a broken sequence does not swallow the valid
// character after it.
TEST(log_safe_text, escapes_every_control_character_and_keeps_the_rest_byte_for_byte) {
  const escape_case cases[] = {
      {"plain text", "GET /a?b=c \"quoted\" \\n", "GET /a?b=c \"quoted\" \\n"},
      {"empty", "", ""},
      {"line feed", "a\nb", "a\\nb"},
      {"carriage return", "a\rb", "a\\rb"},
      {"CR LF", "a\r\nb", "a\\r\\nb"},
      {"tab", "a\tb", "a\\tb"},
      {"erase screen", "\x1b[2J", "\\u001b[2J"},
      {"bell", "\a", "\\u0007"},
      {"NUL", std::string("a\0b", 3), "a\\u0000b"},
      {"unit separator", "\x1f", "\\u001f"},
      {"DEL", "\x7f", "\\u007f"},
      {"C1 first and last", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
      {"C1 control sequence introducer",
       "\xc2\x9b"
       "2J",
       "\\u009b2J"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       "a\\u2028b"},
      {"paragraph separator", "\xe2\x80\xa9", "\\u2029"},
      {"no break space stays", "\xc2\xa0", "\xc2\xa0"},
      {"letters beyond ASCII stay", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xe8\xa1\xa8 \xf0\x9f\x98\x80",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xe8\xa1\xa8 \xf0\x9f\x98\x80"},
      {"the characters beside U+2028 stay", "\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},
      {"stray trail byte",
       "a\x80"
       "b",
       "a\\x80b"},
      {"a C1 byte alone, as a Latin-1 terminal reads it",
       "\x9b"
       "2J",
       "\\x9b2J"},
      {"lead byte at the end", "a\xe2\x80", "a\\xe2\\x80"},
      {"lead byte before ASCII", "\xe2(", "\\xe2("},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"byte FF", "\xff", "\\xff"},
  };
  for (const escape_case& c : cases) {
    EXPECT_EQ(log_safe_text(c.text), c.logged) << c.name;
  }
}

// The styled reply already holds a backslash escape; it must pass unchanged, with neither its
// backslash doubled nor its upper-case digits altered.
TEST(log_safe_text, keeps_a_writers_line_feeds_when_asked) {
  const escape_case cases[] = {
      {"styled reply", "{\n   \"a\" : \"\\u001B\"\n}\n", "{\n   \"a\" : \"\\u001B\"\n}\n"},
      {"carriage return still escaped", "a\r\n", "a\\r\n"},
      {"other controls still escaped", "\n\x1b\xc2\x85\xe2\x80\xa8\x7f\xfe\n",
       "\n\\u001b\\u0085\\u2028\\u007f\\xfe\n"},
  };
  for (const escape_case& c : cases) {
    EXPECT_EQ(log_safe_text(c.text, line_feeds::kept), c.logged) << c.name;
  }
}

// What out held before stays in place; only the appended text is escaped.
TEST(log_safe_text, appends_after_what_the_text_holds) {
  std::string out = "closed by the page (1000 ";
  append_log_safe(out, "bye\n");
  EXPECT_EQ(out, "closed by the page (1000 bye\\n");
}

}  // namespace
}  // namespace zelkapp
