// A component call through the real DLL, whose catalogue comes from the
// COM.idl in the test program's working directory.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdlib>
#include <thread>

#include "bridge/testing/test_component_control.h"
#include "common/testing/case_name.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::test_component;

std::string ret_val(const std::string& reply) {
  Json::Value v;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(reply, v)) << reply;
  return v["retVal"].asString();
}

TEST(dll_component_calls, reach_the_component_with_the_catalogued_types) {
  test_component::ensure_registered();
  test_component::reset();
  VARIANT yes;
  VariantInit(&yes);
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  test_component::set_reply(L"SOF_Login", S_OK, &yes);
  test_component::set_text_reply(L"SOF_GenRandom", L"cmFuZG9t");

  EXPECT_EQ(
      ret_val(testing::page_receives(
          "{\"call_cmd_id\":\"1\",\"zelk_func_name\":\"SOF_Login\",\"param\":[\"c1\",\"1234\"]}")),
      "true");
  EXPECT_EQ(ret_val(testing::page_receives(
                "{\"call_cmd_id\":\"2\",\"zelk_func_name\":\"SOF_GenRandom\",\"param\":[70000]}")),
            "cmFuZG9t");
  const auto calls = test_component::calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, L"SOF_Login");
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(std::wstring(calls[0].args[0].bstrVal), L"1234");
  EXPECT_EQ(std::wstring(calls[0].args[1].bstrVal), L"c1");
  ASSERT_EQ(calls[1].args.size(), 1u);
  EXPECT_EQ(calls[1].args[0].vt, VT_I2) << "SOF_GenRandom takes a SHORT";
  EXPECT_EQ(calls[1].args[0].iVal, 4464);
  test_component::reset();  // later tests expect a component that knows no method
}

// Text as a page sends it, as the component must receive it, and as the reply
// must carry it, in every ANSI code page the user may run: a signature is over
// exactly the text the user saw.
struct text_case {
  const char* name;
  std::string sent;    // inside the request's JSON string
  std::wstring wide;   // what the component receives
  std::string echoed;  // the reply's UTF-8 bytes for the component's answer
};

const std::wstring fffd = L"\uFFFD";
const std::string fffd_utf8 = "\xef\xbf\xbd";

const text_case text_cases[] = {
    {"ASCII", "Zahlung 100", L"Zahlung 100", "Zahlung 100"},
    {"code page 1252", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", L"\u00e9t\u00e9 \u20ac",
     "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
    {"outside code page 1252", "\xc4\x80 \xc5\x81 \xef\xbc\xa1", L"\u0100 \u0141 \uff21",
     "\xc4\x80 \xc5\x81 \xef\xbc\xa1"},
    {"Japanese with 0x5C trail bytes in Shift-JIS",
     "\xe5\xb1\xb1\xe7\x94\xb0 \xe8\xa1\xa8 \xe3\x82\xbd", L"\u5c71\u7530 \u8868 \u30bd",
     "\xe5\xb1\xb1\xe7\x94\xb0 \xe8\xa1\xa8 \xe3\x82\xbd"},
    {"a payment to Yamada", "Zahlung 100 \xe2\x82\xac an \xe5\xb1\xb1\xe7\x94\xb0",
     L"Zahlung 100 \u20ac an \u5c71\u7530", "Zahlung 100 \xe2\x82\xac an \xe5\xb1\xb1\xe7\x94\xb0"},
    {"outside the Basic Multilingual Plane", "\xf0\x9f\x98\x80", L"\xD83D\xDE00",
     "\xf0\x9f\x98\x80"},
    {"escapes", "\\u00e9\\u8868\\ud83d\\ude00", L"\u00e9\u8868\xD83D\xDE00",
     "\xc3\xa9\xe8\xa1\xa8\xf0\x9f\x98\x80"},
    {"malformed UTF-8",
     "a\xff"
     "b\xc3(\xe8\xa1",
     L"a" + fffd + L"b" + fffd + L"(" + fffd, "a" + fffd_utf8 + "b" + fffd_utf8 + "(" + fffd_utf8},
};

class dll_text : public ::testing::TestWithParam<text_case> {};

TEST_P(dll_text, reaches_the_component_and_the_page_as_sent) {
  const text_case& c = GetParam();
  test_component::ensure_registered();
  test_component::reset();
  test_component::set_echo_reply(L"SOF_SignData");
  const std::string reply = testing::page_receives_new_session(
      "{\"call_cmd_id\":\"" + c.sent +
      "\",\"zelk_func_name\":\"SOF_SignData\",\"param\":[\"c\",\"" + c.sent + "\"]}");
  const auto calls = test_component::calls();
  ASSERT_EQ(calls.size(), 1u) << reply;
  ASSERT_EQ(calls[0].args.size(), 2u);
  ASSERT_EQ(calls[0].args[0].vt, VT_BSTR);
  const BSTR received = calls[0].args[0].bstrVal;
  EXPECT_EQ(std::wstring(received, SysStringLen(received)), c.wide);
  EXPECT_EQ(reply, testing::reply(c.echoed, c.echoed));
  test_component::reset();
}

INSTANTIATE_TEST_SUITE_P(cases, dll_text, ::testing::ValuesIn(text_cases),
                         testing::case_name<text_case>);

// The code page that Wine takes from the locale of the run: the same tests run
// in more than one.
TEST(dll_text, runs_in_the_code_page_the_run_asks_for) {
  const char* expected = std::getenv("ZELKAPP_EXPECTED_ACP");
  if (expected == nullptr) GTEST_SKIP() << "this run asks for no code page";
  EXPECT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)));
}

// A component may read a BSTR only up to its first U+0000 and sign another
// text than the page's: such an argument reaches no component. A result keeps
// its whole length.
struct nul_argument_case {
  const char* name;
  const char* sent;  // inside the request's JSON string
};

const nul_argument_case nul_argument_cases[] = {
    {"inside", "a\\u0000b"},
    {"alone", "\\u0000"},
    {"at the end", "ab\\u0000"},
};

TEST(dll_component_calls, refuse_a_text_argument_holding_u0000) {
  test_component::ensure_registered();
  for (const nul_argument_case& c : nul_argument_cases) {
    SCOPED_TRACE(c.name);
    test_component::reset();
    test_component::set_echo_reply(L"SOF_SignData");
    const std::string reply = testing::page_receives_new_session(
        std::string(
            "{\"call_cmd_id\":\"n\",\"zelk_func_name\":\"SOF_SignData\",\"param\":[\"c\",\"") +
        c.sent + "\"]}");
    EXPECT_EQ(reply, testing::reply("n", ""));
    EXPECT_TRUE(test_component::calls().empty()) << "the component was reached";
  }
  test_component::reset();
}

TEST(dll_component_calls, give_a_text_result_holding_u0000_whole) {
  test_component::ensure_registered();
  test_component::reset();
  test_component::set_text_reply(L"SOF_GetVersion", std::wstring(L"1\0"
                                                                 L"2\0",
                                                                 4));
  EXPECT_EQ(testing::page_receives_new_session(
                "{\"call_cmd_id\":\"z\",\"zelk_func_name\":\"SOF_GetVersion\",\"param\":[]}"),
            testing::reply("z", "1\\u00002\\u0000"));
  test_component::reset();
}

// Results can be secret; standard output shows only their size.
TEST(dll_component_calls, show_no_result_on_standard_output) {
  test_component::ensure_registered();
  test_component::reset();
  test_component::set_text_reply(L"SOF_DecryptData", L"plain secret");
  testing::fake_connection conn;
  std::string shown;
  {
    testing::stdout_capture capture;
    const std::string message =
        "{\"call_cmd_id\":\"d1\",\"zelk_func_name\":\"SOF_DecryptData\",\"param\":[\"c\",\"env\"]}";
    testing::module_under_test().on_message(nullptr, conn.record(), nullptr, 1, message.data(),
                                            static_cast<int>(message.size()));
    shown = capture.text();
  }
  ASSERT_EQ(conn.sent().size(), 1u);
  EXPECT_EQ(ret_val(conn.sent()[0].text), "plain secret");
  EXPECT_EQ(shown.find("plain secret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"call_cmd_id\" : \"d1\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("\"retVal\" : \"*** 12 bytes\""), std::string::npos) << shown;
  test_component::reset();
}

// Delivers one message on conn as the host does, from any thread; standard
// output is the caller's to capture, once for all threads.
void deliver(const testing::fake_connection& conn, const std::string& message) {
  testing::module_under_test().on_message(nullptr, conn.record(), nullptr, 1, message.data(),
                                          static_cast<int>(message.size()));
}

std::string only_reply(const testing::fake_connection& conn) {
  const auto sent = conn.sent();
  return sent.size() == 1 ? sent[0].text : std::string();
}

// A component whose creation hangs (a server that does not start, a dialog
// nobody answers) holds up the requests for its class only.
TEST(dll_component_calls, a_creation_that_hangs_holds_up_no_other_class) {
  test_component::ensure_registered();
  testing::module_under_test();  // start-up's calls come before the ones counted here
  test_component::reset();
  ASSERT_EQ(test_component::counts(testing::held_index).attempts, 0) << "the class must be fresh";
  test_component::set_text_reply(L"SOF_GetVersion", L"1.0.3");
  test_component::set_text_reply(L"Slow_GetState", L"started");
  const std::string version =
      "{\"call_cmd_id\":\"v\",\"zelk_func_name\":\"SOF_GetVersion\",\"param\":[]}";
  const std::string held =
      "{\"call_cmd_id\":\"h\",\"zelk_func_name\":\"Slow_GetState\",\"param\":[]}";
  ASSERT_EQ(ret_val(testing::page_receives(version)), "1.0.3");

  testing::fake_connection held_page;
  testing::fake_connection other_page;
  bool started = false;
  bool held_answered_early = true;
  {
    // Failures are reported once standard output is back.
    testing::stdout_capture quiet;
    test_component::hold_creation();
    std::thread held_request(deliver, std::cref(held_page), held);
    started = test_component::wait_creation_started(30000);
    if (started) {
      deliver(other_page, version);
      held_answered_early = !held_page.sent().empty();
    }
    test_component::release_creation();
    held_request.join();
  }
  ASSERT_TRUE(started) << "the request for the held class did not reach its creation";
  EXPECT_EQ(ret_val(only_reply(other_page)), "1.0.3");
  EXPECT_FALSE(held_answered_early) << "the request for the held class waits on";
  EXPECT_EQ(ret_val(only_reply(held_page)), "started");
  const auto counts = test_component::counts(testing::held_index);
  EXPECT_EQ(counts.attempts, 1);
  EXPECT_EQ(counts.created, 1);
  const auto calls = test_component::calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].method, L"SOF_GetVersion") << "answered while the held class was created";
  EXPECT_EQ(calls[2].class_index, testing::held_index);
  EXPECT_EQ(calls[2].method, L"Slow_GetState");
  test_component::reset();
}

}  // namespace
}  // namespace zelkapp
