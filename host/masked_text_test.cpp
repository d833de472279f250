#include "host/masked_text.h"

#include <gtest/gtest.h>

#include "host/message_reading.h"

namespace zelkapp {
namespace {

// The request as the message path shows it: read once, then masked.
std::string shown_request(const std::string& message) {
  const message_reading reading(message);
  return masked_request_text(message, reading.for_masking());
}

struct log_case {
  std::string message;
  std::string shown;
};

TEST(masked_request_text, masks_arguments_and_cookie_and_keeps_the_rest) {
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
      {"/* note */ {\"param\":[\"1\"] // x\n}", "/* note */ {\"param\":[\"***\"] // x\\n}"},
      {"[\"1234\"]", "[\"1234\"]"},  // no envelope members: nothing is used, nothing masked
      {"{\"a\":{\"param\":[\"k\"]}}", "{\"a\":{\"param\":[\"k\"]}}"},
      {"{\"param\":[\"1\"]} trailing", "{\"param\":[\"***\"]} trailing"},
      {std::string("{\"param\":[\"1\"]}\0tail", 20), "{\"param\":[\"***\"]}\\u0000tail"},
      {"{\"param\":[\"1\"],\"param\":[\"2\"]}", "[request of 29 bytes not shown]"},
      {"{\"param\":[\"1\"", "[request of 13 bytes not shown]"},
      {"\xEF\xBB\xBF{\"param\":[\"123456\"]}", "[request of 23 bytes not shown]"},
      {"", ""},
  };
  for (const log_case& c : cases) {
    EXPECT_EQ(shown_request(c.message), c.shown) << c.message;
  }
}

// A page's own values are shown, but a long one only by its start and its size,
// so that what one request writes stays small whatever the page sends.
TEST(masked_request_text, shows_long_values_by_their_start_and_size) {
  const std::string long_id(1 << 20, 'i');
  const std::string start(64, 'i');
  const std::string at_limit(longest_shown_value - 2, 'k');  // 256 bytes with its quotes
  std::string kanji;
  for (int i = 0; i < 100; ++i) kanji += "\xe8\xa1\xa8";  // three bytes each
  const log_case cases[] = {
      {"{\"call_cmd_id\":\"" + long_id + "\",\"zelk_func_name\":\"SOF_GetVersion\"}",
       "{\"call_cmd_id\":\"" + start +
           "... (1048576 bytes)\",\"zelk_func_name\":\"SOF_GetVersion\"}"},
      {"{\"call_cmd_id\":\"" + at_limit + "\"}", "{\"call_cmd_id\":\"" + at_limit + "\"}"},
      {"{\"zelk_func_name\":\"" + kanji + "\"}",
       "{\"zelk_func_name\":\"" + kanji.substr(0, 63) + "... (300 bytes)\"}"},
      {"{\"x\":[" + std::string(300, '1') + "]}",
       "{\"x\":\"[" + std::string(63, '1') + "... (302 bytes)\"}"},
      {"{\"call_cmd_id\":\"\\\"" + std::string(300, 'q') + "\"}",
       "{\"call_cmd_id\":\"\\\"" + std::string(63, 'q') + "... (301 bytes)\"}"},
      {"{\"param\":[\"" + long_id + "\"],\"cookie\":\"" + long_id + "\"}",
       "{\"param\":[\"***\"],\"cookie\":\"***\"}"},
  };
  for (const log_case& c : cases) {
    EXPECT_EQ(shown_request(c.message), c.shown) << c.message.substr(0, 80);
  }
}

TEST(masked_request_text, caps_the_whole_line_whatever_makes_it_long) {
  std::string many = "{";
  for (int i = 0; i < 2000; ++i) many += "\"k" + std::to_string(i) + "\":1,";
  many += "\"call_cmd_id\":\"c\"}";
  const std::string long_name = "{\"" + std::string(1 << 20, 'n') + "\":1}";
  const std::string spaces = "{" + std::string(1 << 20, ' ') + "}";
  for (const std::string& message : {many, long_name, spaces}) {
    const std::string shown = shown_request(message);
    EXPECT_LE(shown.size(), longest_shown_value + 64) << shown;
    EXPECT_EQ(shown.substr(0, 4), message.substr(0, 4));
    EXPECT_NE(shown.find("(request of " + std::to_string(message.size()) + " bytes)"),
              std::string::npos)
        << shown;
  }
}

// Whatever a page puts where, the shown text is one line that no terminal
// takes for a control: line breaks, escape sequences and bytes that are not
// UTF-8 are escaped, the rest is kept as sent.
TEST(masked_request_text, escapes_control_characters_wherever_the_page_puts_them) {
  const log_case cases[] = {
      {"{\"call_cmd_id\":\"a\nb\"}", "{\"call_cmd_id\":\"a\\nb\"}"},
      {"{\"call_cmd_id\":\"a\r2027-01-01 wshost: x\"}",
       "{\"call_cmd_id\":\"a\\r2027-01-01 wshost: x\"}"},
      {"{\"a\":1,\r\n\t\"b\":2}", "{\"a\":1,\\r\\n\\t\"b\":2}"},
      {"{\"zelk_func_name\":\"\x1b[2J\a\"}", "{\"zelk_func_name\":\"\\u001b[2J\\u0007\"}"},
      {"{\"a\x7f\":1}", "{\"a\\u007f\":1}"},
      {"{\"call_cmd_id\":\"\xc2\x9b"
       "2J \xe2\x80\xa8 \xe2\x80\xa9\"}",
       "{\"call_cmd_id\":\"\\u009b2J \\u2028 \\u2029\"}"},
      {"/* \xff\xc0\xaf */ {}", "/* \\xff\\xc0\\xaf */ {}"},
      {"{} \x1b[2J\n", "{} \\u001b[2J\\n"},
      {"{\"param\":[\"\n\x1b[2J\"],\"cookie\":\"\r\"}", "{\"param\":[\"***\"],\"cookie\":\"***\"}"},
      // A long value is shown by the start of its decoded text.
      {"{\"call_cmd_id\":\"\\u001b\\u2028\\udc00" + std::string(300, 'x') + "\"}",
       "{\"call_cmd_id\":\"\\u001B\\u2028\\xed\\xb0\\x80" + std::string(57, 'x') +
           "... (307 bytes)\"}"},
  };
  for (const log_case& c : cases) {
    EXPECT_EQ(shown_request(c.message), c.shown) << c.message;
  }
}

TEST(masked_request_text, caps_the_line_as_it_is_written) {
  // Under the cap as sent, over it once each ESC is written as six bytes.
  std::string message = "{";
  for (int i = 0; i < 200; ++i) message += "\"k" + std::to_string(i) + "\":\"\x1b\x1b\x1b\x1b\",";
  message += "\"call_cmd_id\":\"c\"}";
  ASSERT_LT(message.size(), longest_shown_request);
  const std::string shown = shown_request(message);
  EXPECT_LE(shown.size(), longest_shown_value + 64) << shown;
  EXPECT_NE(shown.find("(request of " + std::to_string(message.size()) + " bytes)"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

TEST(masked_reply_text, shows_the_result_by_its_size_and_a_long_identifier_by_its_start) {
  struct reply_case {
    reply_values values;
    std::string shown;
  } cases[] = {
      {{"42", 6}, "{\n   \"call_cmd_id\" : \"42\",\n   \"retVal\" : \"*** 6 bytes\"\n}\n"},
      {{"", 0}, "{\n   \"call_cmd_id\" : \"\",\n   \"retVal\" : \"*** 0 bytes\"\n}\n"},
      {{"a\"\n", 1}, "{\n   \"call_cmd_id\" : \"a\\\"\\n\",\n   \"retVal\" : \"*** 1 bytes\"\n}\n"},
      {{"a\x7f\xc2\x85\xe2\x80\xa8", 2},
       "{\n   \"call_cmd_id\" : \"a\\u007f\\u0085\\u2028\",\n   \"retVal\" : \"*** 2 bytes\"\n}\n"},
      {{std::string(1 << 20, 'i'), 7},
       "{\n   \"call_cmd_id\" : \"" + std::string(64, 'i') +
           "... (1048576 bytes)\",\n   \"retVal\" : \"*** 7 bytes\"\n}\n"},
  };
  for (const reply_case& c : cases) EXPECT_EQ(masked_reply_text(c.values), c.shown);
}

}  // namespace
}  // namespace zelkapp
