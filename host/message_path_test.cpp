// One message through the callback table, as the host delivers it: what the
// page receives through send and what standard output shows. Built twice: into
// the portable tests, with the module linked in, and into the Windows tests,
// where the table comes from the real DLL.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/case_name.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::fake_connection;
using testing::module_under_test;
using testing::reply;
using testing::sent_message;
using testing::set_cookie_id;
using testing::stdout_capture;
using testing::with_set_cookie;

// Standard output shows an empty result as its size, like any other.
std::string logged(const std::string& written) {
  const std::string empty = "\"retVal\" : \"\"";
  const std::string::size_type at = written.find(empty);
  if (at == std::string::npos) return written;
  return written.substr(0, at) + "\"retVal\" : \"*** 0 bytes\"" + written.substr(at + empty.size());
}

struct delivery {
  std::string shown;  // standard output
  std::vector<sent_message> sent;
  int result;
  std::int64_t before, after;  // the calendar clock around the call
};

delivery deliver(const std::string& message, int code = 5, int len = -2) {
  fake_connection conn;
  conn.set_send_result(1234);
  delivery d;
  stdout_capture capture;
  d.before = static_cast<std::int64_t>(std::time(nullptr));
  d.result = module_under_test().on_message(reinterpret_cast<void*>(0x11), conn.record(),
                                            reinterpret_cast<void*>(0x33), code, message.data(),
                                            len == -2 ? static_cast<int>(message.size()) : len);
  d.after = static_cast<std::int64_t>(std::time(nullptr));
  d.shown = capture.text();
  d.sent = conn.sent();
  return d;
}

// A new session's identifier is the decimal text of the second it was made in.
bool made_during(const std::string& id, const delivery& d) {
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const std::int64_t t = std::stoll(id);
  return t >= d.before && t <= d.after && std::to_string(t) == id;
}

// None of these messages presents a live session, so each makes one: the page
// receives the reply with "set-cookie" added, standard output shows it without.
struct message_case {
  const char* name;
  std::string message;
  std::string reply;  // the reply as written, without the session cookie
  std::string shown;  // standard output; "=" means the message followed by the reply
  // The reply as standard output shows it, where it differs from the reply
  // sent: control characters the reply carries raw are escaped there.
  std::string shown_reply = std::string();
};

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

const message_case message_cases[] = {
    {"empty message", "", "", ""},
    {"not json", "not json", "", "[request of 8 bytes not shown]"},
    {"unterminated object", "{\"call_cmd_id\":\"a\"", "", "[request of 18 bytes not shown]"},
    {"a byte order mark before a PIN", "\xEF\xBB\xBF{\"param\":[\"123456\"]}", "",
     "[request of 23 bytes not shown]"},
    {"empty object", "{}", reply("", ""), "="},
    {"identifier echoed", "{\"call_cmd_id\":\"c-17\"}", reply("c-17", ""), "="},
    {"number identifier", "{\"call_cmd_id\":17}", reply("", ""), "="},
    {"boolean identifier", "{\"call_cmd_id\":true}", reply("", ""), "="},
    {"null identifier", "{\"call_cmd_id\":null}", reply("", ""), "="},
    {"object identifier", "{\"call_cmd_id\":{\"a\":\"b\"}}", reply("", ""), "="},
    {"wrong-typed name and param",
     "{\"call_cmd_id\":\"a\",\"zelk_func_name\":5,\"param\":{\"x\":1}}", reply("a", ""),
     "{\"call_cmd_id\":\"a\",\"zelk_func_name\":5,\"param\":\"***\"}"},
    {"top-level null", "null", reply("", ""), "="},
    {"top-level array", "[1,2]", reply("", ""), "="},
    {"top-level string", "\"x\"", reply("", ""), "="},
    {"top-level number", "5", reply("", ""), "="},
    {"comments around members", "/* a */ {\"call_cmd_id\" : \"a\" // b\n , \"x\": 1 /* c */ }",
     reply("a", ""), "/* a */ {\"call_cmd_id\" : \"a\" // b\\n , \"x\": 1 /* c */ }"},
    {"extra members", "{\"x\":[1,{}],\"call_cmd_id\":\"a\",\"zz\":null}", reply("a", ""), "="},
    {"member given twice counts with its last value",
     "{\"call_cmd_id\":\"a\",\"call_cmd_id\":\"b\"}", reply("b", ""),
     "[request of 37 bytes not shown]"},
    {"text after the value", "{\"call_cmd_id\":\"a\"} junk", reply("a", ""), "="},
    {"members in any order", "{\"retVal\":\"x\",\"call_cmd_id\":\"a\"}", reply("a", ""), "="},
    {"1000 levels of nesting", nested(1000), reply("", ""), "="},
    {"1001 levels of nesting", nested(1001), "", "[request of 2002 bytes not shown]"},
    {"quotation mark, backslash, slash and short escapes",
     "{\"call_cmd_id\":\"q\\\"b\\\\s\\/t\\tn\\nr\\rb\\bf\\f\"}",
     reply("q\\\"b\\\\s/t\\tn\\nr\\rb\\bf\\f", ""), "="},
    {"control bytes", std::string("{\"call_cmd_id\":\"\x01-\x1f-\x7f-\\u0000\"}"),
     reply("\\u0001-\\u001F-\x7f-\\u0000", ""),
     "{\"call_cmd_id\":\"\\u0001-\\u001f-\\u007f-\\u0000\"}",
     logged(reply("\\u0001-\\u001F-\\u007f-\\u0000", ""))},
    {"bytes above 0x7F", "{\"call_cmd_id\":\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xc3\xbf\"}",
     reply("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xc3\xbf", ""), "="},
    {"characters of any script come back as sent",
     "{\"call_cmd_id\":\"a\xe4\xb8\xad \xe5\xb1\xb1\xe7\x94\xb0 \xe8\xa1\xa8 \xc4\x80 "
     "\xf0\x9f\x98\x80"
     "b\"}",
     reply("a\xe4\xb8\xad \xe5\xb1\xb1\xe7\x94\xb0 \xe8\xa1\xa8 \xc4\x80 \xf0\x9f\x98\x80"
           "b",
           ""),
     "="},
    {"escaped characters come back as the characters",
     "{\"call_cmd_id\":\"\\u00e9\\u8868\\ud83d\\ude00\"}",
     reply("\xc3\xa9\xe8\xa1\xa8\xf0\x9f\x98\x80", ""), "="},
    {"malformed UTF-8 comes back as the replacement character",
     "{\"call_cmd_id\":\"a\xff"
     "b\xc3(\xe8\xa1\"}",
     reply("a\xef\xbf\xbd"
           "b\xef\xbf\xbd(\xef\xbf\xbd",
           ""),
     "{\"call_cmd_id\":\"a\\xffb\\xc3(\\xe8\\xa1\"}"},
    {"NUL inside the message", std::string("{\"call_cmd_id\":\"a\0b\"}", 22),
     reply("a\\u0000b", ""), "{\"call_cmd_id\":\"a\\u0000b\"}\\u0000"},
    {"arguments and cookie are masked",
     "{\"call_cmd_id\":\"x\",\"zelk_func_name\":\"Example_Login\",\"param\":[\"12345678\", 4321],"
     "\"cookie\":\"websocketsession=99; auth=SECRET\"}",
     reply("x", ""),
     "{\"call_cmd_id\":\"x\",\"zelk_func_name\":\"Example_Login\",\"param\":[\"***\", \"***\"],"
     "\"cookie\":\"***\"}"},
};

class message_path : public ::testing::TestWithParam<message_case> {};

TEST_P(message_path, answers_with_one_send_and_shows_request_and_reply) {
  const message_case& c = GetParam();
  const delivery d = deliver(c.message);
  ASSERT_EQ(d.sent.size(), 1u);
  // An empty reply cannot carry the cookie; every other one must.
  const std::string id = set_cookie_id(d.sent[0].text);
  if (!c.reply.empty()) {
    EXPECT_TRUE(made_during(id, d)) << d.sent[0].text;
  }
  const std::string received = c.reply.empty() ? std::string() : with_set_cookie(c.reply, id);
  EXPECT_EQ(d.sent[0].text, received);
  EXPECT_EQ(d.sent[0].len, static_cast<int>(received.size()));
  EXPECT_TRUE(d.sent[0].terminated);
  EXPECT_EQ(d.sent[0].code, 5);
  EXPECT_EQ(d.result, 1234) << "on_message returns what send returned";
  const std::string shown = (c.shown == "=" ? c.message : c.shown) +
                            (c.shown_reply.empty() ? logged(c.reply) : c.shown_reply);
  EXPECT_EQ(d.shown, shown);
}

INSTANTIATE_TEST_SUITE_P(cases, message_path, ::testing::ValuesIn(message_cases),
                         testing::case_name<message_case>);

TEST(message_path, hands_every_code_back_unchanged) {
  for (int code : {0, -7, 1, 0x7FFFFFFF, static_cast<int>(0x80000000u)}) {
    for (const std::string& message : {std::string("{}"), std::string("junk"), std::string()}) {
      const delivery d = deliver(message, code);
      ASSERT_EQ(d.sent.size(), 1u);
      EXPECT_EQ(d.sent[0].code, code);
    }
  }
}

TEST(message_path, reads_no_further_than_len) {
  const std::string buffer = "{}XYZ";  // no NUL after the two message bytes
  const delivery d = deliver(buffer, 5, 2);
  ASSERT_EQ(d.sent.size(), 1u);
  const std::string id = set_cookie_id(d.sent[0].text);
  EXPECT_TRUE(made_during(id, d)) << d.sent[0].text;
  EXPECT_EQ(d.sent[0].text, with_set_cookie(reply("", ""), id));
  EXPECT_EQ(d.shown, "{}" + logged(reply("", "")));
}

// A page that has been handed a session and sends its cookie string back.
struct cookie_case {
  const char* name;
  std::string before_id, after_id;  // the cookie string around the identifier
  bool renews;                      // false: the page is handed a new session
};

const cookie_case cookie_cases[] = {
    {"the session cookie alone", "websocketsession=", "", true},
    {"among other cookies", "a=1; websocketsession=", "; b=2", true},
    {"with spaces around name and value", "  websocketsession =  ", "  ", true},
    {"names are case-sensitive", "WebSocketSession=", "", false},
    {"a tab before the identifier names no session", "websocketsession=\\t", "", false},
    {"an unknown identifier", "websocketsession=x", "", false},
};

class session_cookie : public ::testing::TestWithParam<cookie_case> {};

TEST_P(session_cookie, renews_a_live_session_or_hands_out_a_new_one) {
  const cookie_case& c = GetParam();
  const delivery first = deliver("{\"call_cmd_id\":\"a\"}");
  ASSERT_EQ(first.sent.size(), 1u);
  const std::string id = set_cookie_id(first.sent[0].text);
  ASSERT_TRUE(made_during(id, first)) << first.sent[0].text;

  const std::string message =
      "{\"call_cmd_id\":\"b\",\"cookie\":\"" + c.before_id + id + c.after_id + "\"}";
  const delivery second = deliver(message);
  ASSERT_EQ(second.sent.size(), 1u);
  if (c.renews) {
    EXPECT_EQ(second.sent[0].text, reply("b", "")) << "a live session is answered as written";
  } else {
    const std::string new_id = set_cookie_id(second.sent[0].text);
    EXPECT_TRUE(made_during(new_id, second)) << second.sent[0].text;
    EXPECT_EQ(second.sent[0].text, with_set_cookie(reply("b", ""), new_id));
  }
  EXPECT_EQ(second.shown, "{\"call_cmd_id\":\"b\",\"cookie\":\"***\"}" + logged(reply("b", "")));
}

INSTANTIATE_TEST_SUITE_P(cases, session_cookie, ::testing::ValuesIn(cookie_cases),
                         testing::case_name<cookie_case>);

// Pages on many connections at once, some new, some keeping their session
// alive: every message gets its one answer, a kept session is never handed a
// new cookie, and standard output never shows one.
TEST(message_path, sessions_from_many_threads_at_once) {
  const int thread_count = 8;
  const int rounds = 150;
  std::vector<std::string> failures(thread_count);
  std::vector<fake_connection> conns(thread_count);
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  std::string shown;
  {
    stdout_capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([&, t] {
        const WebSocketServer* conn = conns[t].record();
        const callback_table& table = module_under_test();
        std::string id;
        for (int i = 0; i < rounds; ++i) {
          // Every fifth message comes from a page without a cookie.
          const bool fresh = id.empty() || i % 5 == 0;
          const std::string message =
              fresh ? std::string("{\"call_cmd_id\":\"n\"}")
                    : "{\"call_cmd_id\":\"k\",\"cookie\":\"websocketsession=" + id + "\"}";
          table.on_message(nullptr, conn, nullptr, t, message.data(),
                           static_cast<int>(message.size()));
          const std::vector<sent_message> sent = conns[t].sent();
          conns[t].clear();
          if (sent.size() != 1 || sent[0].code != t) {
            failures[t] = "not one answer with the thread's code";
            return;
          }
          const std::string new_id = set_cookie_id(sent[0].text);
          if (fresh) {
            if (new_id.empty() || sent[0].text != with_set_cookie(reply("n", ""), new_id)) {
              failures[t] = "new page: " + sent[0].text;
              return;
            }
            id = new_id;
          } else if (sent[0].text != reply("k", "")) {
            failures[t] = "kept session: " + sent[0].text;
            return;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    shown = capture.text();
  }
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(shown.find("set-cookie"), std::string::npos);
  // Each message shows once on standard output, request then reply.
  std::size_t replies = 0;
  for (std::size_t at = shown.find("\"retVal\""); at != std::string::npos;
       at = shown.find("\"retVal\"", at + 1)) {
    ++replies;
  }
  EXPECT_EQ(replies, static_cast<std::size_t>(thread_count * rounds));
  EXPECT_LE(after - before, 1200) << "the kept sessions could have expired";
}

TEST(message_path, a_pin_sent_as_an_argument_never_reaches_standard_output) {
  const delivery d = deliver(
      "{\"zelk_func_name\":\"Example_Login\",\"param\":[\"user\",\"271828\"],\"call_cmd_id\":"
      "\"l\"}");
  EXPECT_EQ(d.shown.find("271828"), std::string::npos) << d.shown;
  EXPECT_EQ(d.shown.find("user"), std::string::npos) << d.shown;
  EXPECT_NE(d.shown.find("Example_Login"), std::string::npos) << d.shown;
}

// A host reads the module's output from a pipe, and a reader can stop (a
// console in which text is selected, a pipe nobody reads). Replies go on
// while it has stopped, and once it reads again every request and its reply
// arrive, together and in each page's order, by the time the last connection
// has closed.
TEST(message_path, a_pipe_that_is_not_read_holds_up_no_reply_and_loses_no_line) {
  // Far more than the pipe holds.
  const int thread_count = 4;
  const int rounds = 500;
  const callback_table& table = module_under_test();
  std::vector<fake_connection> conns(thread_count);
  const auto message = [](int t, int i) {
    return "{\"call_cmd_id\":\"t" + std::to_string(t) + "-" + std::to_string(i) + "\"}";
  };
  std::string shown;
  int answered_in_time = 0;
  {
    // Test output would go into the pipe too: nothing is reported before it ends.
    testing::stdout_pipe pipe;
    for (auto& conn : conns) table.on_open(conn.record());
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < rounds; ++i) {
          const std::string text = message(t, i);
          table.on_message(nullptr, conns[t].record(), nullptr, 1, text.data(),
                           static_cast<int>(text.size()));
          ++answered;
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered < thread_count * rounds && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    answered_in_time = answered;
    pipe.start_reading();
    for (auto& th : threads) th.join();
    for (auto& conn : conns) table.on_close(nullptr, conn.record());
    shown = pipe.text();
  }
  EXPECT_EQ(answered_in_time, thread_count * rounds) << "replies waited for the pipe's reader";
  for (int t = 0; t < thread_count; ++t) {
    const std::vector<sent_message> sent = conns[t].sent();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(rounds)) << "thread " << t;
  }
  // The text is every request followed at once by its reply, each page's in order.
  std::vector<int> next(thread_count, 0);
  std::size_t at = 0;
  while (at < shown.size()) {
    bool matched = false;
    for (int t = 0; t < thread_count && !matched; ++t) {
      if (next[t] == rounds) continue;
      const std::string id = "t" + std::to_string(t) + "-" + std::to_string(next[t]);
      const std::string pair = message(t, next[t]) + logged(reply(id, ""));
      if (shown.compare(at, pair.size(), pair) == 0) {
        at += pair.size();
        ++next[t];
        matched = true;
      }
    }
    ASSERT_TRUE(matched) << "unexpected text at byte " << at << ": " << shown.substr(at, 80);
  }
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(next[t], rounds) << "thread " << t;
}

// The writer writes a pipe itself, and gives it what the C runtime would:
// in text mode each line feed as CR LF.
struct pipe_mode_case {
  const char* name;
  bool text_mode;
  const char* line_end;
};

const pipe_mode_case pipe_mode_cases[] = {
    {"binary", false, "\n"},
#ifdef _WIN32
    {"text", true, "\r\n"},
#endif
};

class message_path_pipe_mode : public ::testing::TestWithParam<pipe_mode_case> {};

TEST_P(message_path_pipe_mode, shows_the_lines_as_the_mode_gives_them) {
  const callback_table& table = module_under_test();
  fake_connection conn;
  const std::string message = "{\"call_cmd_id\":\"m\"}";
  std::string shown;
  {
    testing::stdout_pipe pipe(GetParam().text_mode);
    pipe.start_reading();
    table.on_open(conn.record());
    table.on_message(nullptr, conn.record(), nullptr, 1, message.data(),
                     static_cast<int>(message.size()));
    table.on_close(nullptr, conn.record());
    shown = pipe.text();
  }
  std::string expected;
  for (const char c : message + logged(reply("m", ""))) {
    if (c == '\n') {
      expected += GetParam().line_end;
    } else {
      expected += c;
    }
  }
  EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(modes, message_path_pipe_mode, ::testing::ValuesIn(pipe_mode_cases),
                         testing::case_name<pipe_mode_case>);

TEST(callback_table, has_its_fixed_words_and_open_returns_one_static_text) {
  const callback_table& table = module_under_test();
  EXPECT_EQ(table.size, sizeof(callback_table));
  EXPECT_EQ(table.reserved, 0u);
  fake_connection a, b;
  const char* first = table.on_open(a.record());
  const char* second = table.on_open(b.record());
  EXPECT_EQ(first, second);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first, 4), std::string("1\0\0\0", 4));
  table.on_close(nullptr, a.record());
  table.on_close(nullptr, b.record());
  table.on_idle_notice(reinterpret_cast<void*>(0x99));
  EXPECT_TRUE(a.sent().empty());
  EXPECT_TRUE(b.sent().empty());
}

}  // namespace
}  // namespace zelkapp
