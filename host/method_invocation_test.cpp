// Requests through the whole message path to the test component, answered
// from a catalogue of the test's own: the VARIANTs the component receives, the
// text its results become, and the objects the requests reach.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/func_catalogue.h"
#include "bridge/testing/test_component_control.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::test_component;

class component_calls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test_component::ensure_registered(); }
  void SetUp() override { test_component::reset(); }
  void TearDown() override { test_component::reset(); }

  // Sends the request on a connection and returns the reply's "retVal".
  std::string request(const std::string& name, const std::string& params,
                      const testing::fake_connection& conn = testing::fake_connection()) {
    const std::string message =
        "{\"call_cmd_id\":\"t\",\"zelk_func_name\":\"" + name + "\",\"param\":" + params + "}";
    const size_t before = conn.sent().size();
    {
      testing::stdout_capture quiet;
      testing::on_message_with(catalogue_, conn.record(), 0, message);
    }
    const auto sent = conn.sent();
    EXPECT_EQ(sent.size(), before + 1);
    Json::Value reply;
    Json::Reader reader;
    EXPECT_TRUE(!sent.empty() && reader.parse(sent.back().text, reply)) << message;
    return reply["retVal"].asString();
  }

  // The entries a test declares come on top of the process-wide catalogue.
  catalogue_map catalogue_ = func_catalogue;
  void declare(const std::string& name, const std::string& clsid, std::vector<std::string> in_type,
               const std::string& out_type) {
    catalogue_[name] = func_info{clsid, name, std::move(in_type), out_type};
  }
};

std::wstring bstr_of(const VARIANT& v) { return std::wstring(v.bstrVal, SysStringLen(v.bstrVal)); }

TEST_F(component_calls, arguments_arrive_last_first_with_their_declared_types) {
  declare("Sign", testing::main_class, {"BSTR", "LONG"}, "BSTR");
  test_component::set_text_reply(L"Sign", L"signed");
  EXPECT_EQ(request("Sign", "[\"x\", \"42\"]"), "signed");
  const auto calls = test_component::calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, L"Sign");
  ASSERT_EQ(calls[0].args.size(), 2u);
  EXPECT_EQ(calls[0].args[0].vt, VT_I4);
  EXPECT_EQ(calls[0].args[0].lVal, 42);
  EXPECT_EQ(calls[0].args[1].vt, VT_BSTR);
  EXPECT_EQ(bstr_of(calls[0].args[1]), L"x");
}

struct conversion_case {
  const char* type;
  const char* argument;  // JSON text
  VARTYPE vt;            // VT_EMPTY: no call is made
  long number;           // lVal, iVal or boolVal
  const wchar_t* text;   // bstrVal
};

TEST_F(component_calls, each_argument_is_converted_by_its_declared_type) {
  const conversion_case cases[] = {
      {"LONG", "\"12abc\"", VT_I4, 12, nullptr},
      {"LONG", "\"abc\"", VT_I4, 0, nullptr},
      {"LONG", "true", VT_I4, 1, nullptr},
      {"LONG", "3.9", VT_I4, 3, nullptr},
      {"LONG", "\"-5\"", VT_I4, -5, nullptr},
      {"LONG", "\"123456789012345\"", VT_I4, 2147483647, nullptr},
      {"LONG", "\"-123456789012345\"", VT_I4, -2147483647L - 1, nullptr},
      {"LONG", "[1]", VT_EMPTY, 0, nullptr},
      {"LONG", "4294967296", VT_EMPTY, 0, nullptr},
      {"SHORT", "70000", VT_I2, 4464, nullptr},
      {"VARIANT_BOOL", "0", VT_BOOL, VARIANT_FALSE, nullptr},
      {"VARIANT_BOOL", "2", VT_BOOL, VARIANT_TRUE, nullptr},
      {"VARIANT_BOOL", "\"true\"", VT_EMPTY, 0, nullptr},
      {"BSTR", "12", VT_BSTR, 0, L"12"},
      {"BSTR", "null", VT_BSTR, 0, L""},
      {"BSTR", "\"\xc3\xa9t\xc3\xa9\"", VT_BSTR, 0, L"\u00e9t\u00e9"},
      {"BSTR", "\"a\\u0000b\"", VT_EMPTY, 0, nullptr},
      {"BSTR", "{}", VT_EMPTY, 0, nullptr},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.argument);
    test_component::reset();
    declare("Take", testing::main_class, {c.type}, "BSTR");
    test_component::set_text_reply(L"Take", L"ok");
    const std::string ret = request("Take", std::string("[") + c.argument + "]");
    const auto calls = test_component::calls();
    if (c.vt == VT_EMPTY) {
      EXPECT_EQ(ret, "");
      EXPECT_TRUE(calls.empty());
      continue;
    }
    EXPECT_EQ(ret, "ok");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 1u);
    const VARIANT& v = calls[0].args[0];
    EXPECT_EQ(v.vt, c.vt);
    if (c.vt == VT_I4) {
      EXPECT_EQ(v.lVal, c.number);
    }
    if (c.vt == VT_I2) {
      EXPECT_EQ(v.iVal, c.number);
    }
    if (c.vt == VT_BOOL) {
      EXPECT_EQ(v.boolVal, c.number);
    }
    if (c.vt == VT_BSTR) {
      EXPECT_EQ(bstr_of(v), c.text);
    }
  }
}

TEST_F(component_calls, argument_count_decides_whether_the_call_is_made) {
  declare("Pair", testing::main_class, {"LONG", "LONG"}, "BSTR");
  declare("None", testing::main_class, {}, "BSTR");
  test_component::set_text_reply(L"Pair", L"pair");
  test_component::set_text_reply(L"None", L"none");
  EXPECT_EQ(request("Pair", "[1]"), "");
  EXPECT_TRUE(test_component::calls().empty()) << "too few arguments: no call";
  EXPECT_EQ(request("Pair", "[1, 2, 3]"), "pair");
  EXPECT_EQ(request("None", "[]"), "none");
  const auto calls = test_component::calls();
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_EQ(calls[0].args.size(), 2u) << "the third argument is ignored";
  EXPECT_EQ(calls[0].args[0].lVal, 2);
  EXPECT_EQ(calls[0].args[1].lVal, 1);
  EXPECT_TRUE(calls[1].args.empty());
}

struct result_case {
  const char* name;
  const char* out_type;
  HRESULT hr;
  VARTYPE vt;  // of the result the component returns; VT_ILLEGAL: leaves it untouched
  long number;
  std::wstring text;
  std::string ret;  // the reply's "retVal" (UTF-8)
};

TEST_F(component_calls, results_become_text_by_their_declared_type) {
  const result_case cases[] = {
      {"text", "BSTR", S_OK, VT_BSTR, 0, L"signature", "signature"},
      {"non-ASCII text", "BSTR", S_OK, VT_BSTR, 0, L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
      {"text with a NUL", "BSTR", S_OK, VT_BSTR, 0, std::wstring(L"ab\0cd", 5),
       std::string("ab\0cd", 5)},
      {"true", "VARIANT_BOOL", S_OK, VT_BOOL, VARIANT_TRUE, L"", "true"},
      {"false", "VARIANT_BOOL", S_OK, VT_BOOL, VARIANT_FALSE, L"", "false"},
      {"unfilled boolean", "VARIANT_BOOL", S_OK, VT_ILLEGAL, 0, L"", "false"},
      {"long", "LONG", S_OK, VT_I4, 7, L"", "7"},
      {"negative short", "SHORT", S_OK, VT_I2, -3, L"", "-3"},
      {"long declared as text", "BSTR", S_OK, VT_I4, 7, L"", "7"},
      {"empty result", "BSTR", S_OK, VT_EMPTY, 0, L"", ""},
      {"unfilled result", "BSTR", S_OK, VT_ILLEGAL, 0, L"", ""},
      {"failure code", "BSTR", E_FAIL, VT_BSTR, 0, L"ignored", ""},
      {"positive success code", "BSTR", S_FALSE, VT_BSTR, 0, L"ignored", ""},
  };
  for (const result_case& c : cases) {
    SCOPED_TRACE(c.name);
    declare("Result", testing::main_class, {}, c.out_type);
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    if (c.vt == VT_BSTR)
      v.bstrVal = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
    if (c.vt == VT_BOOL) v.boolVal = static_cast<VARIANT_BOOL>(c.number);
    if (c.vt == VT_I4) v.lVal = c.number;
    if (c.vt == VT_I2) v.iVal = static_cast<SHORT>(c.number);
    test_component::set_reply(L"Result", c.hr, c.vt == VT_ILLEGAL ? nullptr : &v);
    VariantClear(&v);
    EXPECT_EQ(request("Result", "[]"), c.ret);
  }
}

TEST_F(component_calls, unreachable_methods_give_the_empty_result) {
  declare("Missing", testing::main_class, {}, "BSTR");  // listed; the component lacks it
  declare("Elsewhere", testing::unknown_class, {}, "BSTR");
  test_component::set_text_reply(L"Elsewhere", L"x");
  test_component::set_text_reply(L"Unlisted", L"x");
  EXPECT_EQ(request("Missing", "[]"), "");
  EXPECT_EQ(request("Elsewhere", "[]"), "");
  EXPECT_EQ(request("Unlisted", "[]"), "");
  EXPECT_EQ(request("", "[]"), "");
  EXPECT_TRUE(test_component::calls().empty());
}

TEST_F(component_calls, one_object_per_class_across_requests_and_connections) {
  declare("OnMain", testing::main_class, {}, "BSTR");
  declare("OnSecond", testing::second_class, {}, "BSTR");
  test_component::set_text_reply(L"OnMain", L"m");
  test_component::set_text_reply(L"OnSecond", L"s");
  testing::fake_connection a, b;
  EXPECT_EQ(request("OnMain", "[]", a), "m");
  EXPECT_EQ(request("OnSecond", "[]", a), "s");
  // Start-up may have made a main object of its own; requests use one of theirs.
  const auto main_counts = test_component::counts(testing::main_index);
  const auto second_counts = test_component::counts(testing::second_index);
  EXPECT_GE(main_counts.created, 1);
  EXPECT_EQ(second_counts.created, 1);
  EXPECT_EQ(second_counts.alive, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(request("OnMain", "[]", a), "m");
    EXPECT_EQ(request("OnSecond", "[]", b), "s");
    EXPECT_EQ(request("OnMain", "[]", b), "m");
  }
  EXPECT_EQ(test_component::counts(testing::main_index).created, main_counts.created);
  EXPECT_EQ(test_component::counts(testing::main_index).alive, main_counts.alive);
  EXPECT_EQ(test_component::counts(testing::second_index).created, 1);
  for (const auto& call : test_component::calls()) {
    EXPECT_EQ(call.class_index,
              call.method == L"OnMain" ? testing::main_index : testing::second_index);
  }
}

TEST_F(component_calls, a_failed_creation_is_tried_again_by_the_next_request) {
  declare("Broken", testing::failing_class, {}, "BSTR");
  test_component::set_text_reply(L"Broken", L"x");
  const long before = test_component::counts(testing::failing_index).attempts;
  EXPECT_EQ(request("Broken", "[]"), "");
  EXPECT_EQ(request("Broken", "[]"), "");
  const auto after = test_component::counts(testing::failing_index);
  EXPECT_EQ(after.attempts, before + 2);
  EXPECT_EQ(after.created, 0);
}

TEST_F(component_calls, racing_first_requests_create_one_object_and_all_are_answered) {
  declare("Race", testing::race_class, {"LONG"}, "BSTR");
  test_component::set_text_reply(L"Race", L"won");
  test_component::set_create_delay(100);
  ASSERT_EQ(test_component::counts(testing::race_index).attempts, 0) << "the class must be fresh";
  const int thread_count = 16;
  std::atomic<int> ready{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  {
    testing::stdout_capture quiet;
    for (int t = 0; t < thread_count; ++t) {
      threads.emplace_back([&, t] {
        testing::fake_connection conn;
        ++ready;
        while (ready.load() < thread_count) std::this_thread::yield();
        const std::string message =
            "{\"call_cmd_id\":\"r\",\"zelk_func_name\":\"Race\",\"param\":[" + std::to_string(t) +
            "]}";
        testing::on_message_with(catalogue_, conn.record(), 0, message);
        const auto sent = conn.sent();
        if (sent.size() == 1 && sent[0].text.find("\"won\"") != std::string::npos) ++answered;
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(answered.load(), thread_count);
  const auto counts = test_component::counts(testing::race_index);
  EXPECT_EQ(counts.attempts, 1);
  EXPECT_EQ(counts.created, 1);
  EXPECT_EQ(test_component::calls().size(), static_cast<size_t>(thread_count));
}

}  // namespace
}  // namespace zelkapp
