// The soak's texts and the answers it holds the host to: what is owed for a
// text, which replies pay it, and that the malformed texts are valid UTF-8,
// of every kind, and never fire a key event.
#include "wshost/e2e/soak_messages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace e2e {
namespace {

using zelkapp::testing::case_name;

struct owed_case {
  const char* name;
  std::string text;
  bool empty;
  const char* call_cmd_id;
};

const owed_case owed_cases[] = {
    {"a request", "{\"call_cmd_id\":\"7\",\"zelk_func_name\":\"f\",\"param\":[]}", false, "7"},
    {"a cut request", "{\"call_cmd_id\":\"7\",\"zelk_func_name\":\"f\"", true, ""},
    {"the empty text", "", true, ""},
    {"no JSON", "#{\"call_cmd_id\":\"7\"}", true, ""},
    {"an array", "[1,2]", false, ""},
    {"an identifier that is a number", "{\"call_cmd_id\":7}", false, ""},
    {"comments around it", "/* a */ {\"call_cmd_id\":\"x\"} // b", false, "x"},
    {"escapes in the identifier", "{\"call_cmd_id\":\"\\u00e9\\ud83d\\ude00\"}", false,
     "\xc3\xa9\xf0\x9f\x98\x80"},
    {"nested past the limit", std::string(1100, '[') + std::string(1100, ']'), true, ""},
};

class soak_owed : public ::testing::TestWithParam<owed_case> {};

TEST_P(soak_owed, is_empty_for_what_does_not_parse_and_else_the_texts_own_identifier) {
  const owed_case& c = GetParam();
  const owed_answer owed = answer_owed(c.text);
  EXPECT_EQ(owed.empty, c.empty);
  EXPECT_EQ(owed.call_cmd_id, c.call_cmd_id);
}

INSTANTIATE_TEST_SUITE_P(cases, soak_owed, ::testing::ValuesIn(owed_cases), case_name<owed_case>);

struct answer_case {
  const char* name;
  owed_answer owed;
  std::string reply;
  const char* fault;  // a part of the complaint; null when the reply pays what is owed
};

const answer_case answer_cases[] = {
    {"empty for empty", {true, ""}, "", nullptr},
    {"a reply where empty was owed",
     {true, ""},
     "{\"call_cmd_id\":\"\",\"retVal\":\"\"}",
     "does not parse was answered"},
    {"its own identifier",
     {false, "7"},
     "{\n   \"call_cmd_id\" : \"7\",\n   \"retVal\" : \"\"\n}",
     nullptr},
    {"with a cookie",
     {false, "7"},
     "{\"call_cmd_id\":\"7\",\"retVal\":\"1\",\"set-cookie\":\"a\"}",
     nullptr},
    {"another identifier",
     {false, "7"},
     "{\"call_cmd_id\":\"8\",\"retVal\":\"\"}",
     "carries another call_cmd_id"},
    {"empty where a reply was owed", {false, "7"}, "", "is no JSON object"},
    {"no retVal", {false, "7"}, "{\"call_cmd_id\":\"7\"}", "without a text retVal"},
};

class soak_answer : public ::testing::TestWithParam<answer_case> {};

TEST_P(soak_answer, pays_what_is_owed_or_says_what_is_wrong) {
  const answer_case& c = GetParam();
  Json::Value root;
  const std::string wrong = check_answer(c.owed, c.reply, root);
  if (c.fault == nullptr) {
    EXPECT_EQ(wrong, "");
  } else {
    EXPECT_NE(wrong.find(c.fault), std::string::npos) << wrong;
  }
}

INSTANTIATE_TEST_SUITE_P(cases, soak_answer, ::testing::ValuesIn(answer_cases),
                         case_name<answer_case>);

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int more = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (int k = 1; k <= more; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += 1 + more;
  }
  return true;
}

TEST(soak_malformed, are_valid_utf8_of_every_kind_and_fire_no_key_event) {
  malformed_source source(42);
  std::map<std::string, int> kinds;
  int owed_empty = 0, owed_reply = 0;
  for (int i = 0; i < 5000; ++i) {
    const char* kind = "";
    const std::string text = source.next(kind);
    ++kinds[kind];
    ASSERT_TRUE(valid_utf8(text)) << kind << ": " << text;
    ASSERT_EQ(text.find("Demo_SimulateKey"), std::string::npos) << text;
    (answer_owed(text).empty ? owed_empty : owed_reply)++;
  }
  EXPECT_EQ(kinds.size(), 5u);
  // Both answers are exercised, each often.
  EXPECT_GT(owed_empty, 1000);
  EXPECT_GT(owed_reply, 1000);
}

TEST(soak_malformed, repeat_for_the_same_seed) {
  malformed_source a(7), b(7);
  for (int i = 0; i < 100; ++i) {
    const char* kind = "";
    EXPECT_EQ(a.next(kind), b.next(kind));
  }
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
