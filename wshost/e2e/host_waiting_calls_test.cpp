// Calls that wait inside the component (a PIN dialog the user leaves open, a
// class whose creation hangs) hold up only their own pages: with more pages
// inside such a call than the host has --workers, a new page still connects,
// reads the catalogue, calls the component and hears of a key event, /health
// counts the calls that wait, the log names one that has run 30 s, and once
// the calls are let go every waiting page gets its replies in order. The
// test component stands in for the certificate component (registered in the
// Windows tests' prefix; ZELK_TEST_COMPONENT_HOSTED makes it answer the
// module's start-up calls); the native build has no component, so the suite
// runs under Wine only.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"
#include "wshost/e2e/notice_burst.h"

namespace zelkapp {
namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::awaitable;
using clock_type = std::chrono::steady_clock;

// The test component's main class and its held class, with the methods that
// pages reach without a test configuring them.
const char* const component_idl =
    "[ uuid(5A3C2B1D-7E4F-4A6B-9C8D-0E1F2A3B4C5D), dual ]\n"
    "interface ITest : IDispatch {\n"
    "  HRESULT SOF_GetVersion([out, retval] BSTR* v);\n"
    "  HRESULT Test_WaitForRelease([in] BSTR tag, [out, retval] BSTR* same);\n"
    "  HRESULT Test_ReleaseWaiting([out, retval] LONG* released);\n"
    "  HRESULT Test_WaitingCalls([out, retval] LONG* waiting);\n"
    "  HRESULT Test_HoldCreation([out, retval] LONG* done);\n"
    "  HRESULT Test_ReleaseCreation([out, retval] LONG* done);\n"
    "  HRESULT Test_FireKey([in] LONG type, [out, retval] LONG* fired);\n"
    "};\n"
    "[ uuid(AF8B7A6C-CD9E-4FB0-A1D2-5D6E7F8091A2), dual ]\n"
    "interface ISlow : IDispatch {\n"
    "  HRESULT Slow_GetState([out, retval] BSTR* state);\n"
    "};\n";

std::string call(const std::string& id, const std::string& func, const std::string& params) {
  return "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"" + func + "\",\"param\":" + params +
         "}";
}

// A working folder holding component_idl, removed at the end.
struct idl_folder {
  fs::path path =
      fs::temp_directory_path() / ("wshost_waiting_" + std::to_string(std::random_device{}()));
  idl_folder() {
    fs::create_directories(path);
    std::ofstream(path / "COM.idl", std::ios::binary) << component_idl;
  }
  ~idl_folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The next message that is not a key notice.
awaitable<std::string> next_reply(ws_client& c) {
  std::string m;
  do {
    if (co_await c.receive(m)) co_return std::string();
  } while (is_key_notice(m));
  co_return m;
}

awaitable<Json::Value> health(unsigned short port) {
  co_return parse_json((co_await http_request(port, http::verb::get, "/health")).body());
}

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// One way for a call to wait: the request that holds the calls (none: they
// wait anyway), the one each waiting page sends, the one that lets them go,
// and what the waiting call answers once let go.
struct waiting_case {
  const char* name;
  const char* hold;     // method, or null
  const char* waiting;  // method; its parameters are the page's tag, or none
  bool tagged;
  const char* release;
  bool answers_tag;  // the waiting call's retVal is its tag
  bool runs_30_s;    // held until the host names the calls in its log
};

const waiting_case waiting_cases[] = {
    {"a_call_that_waits_on_its_user", nullptr, "Test_WaitForRelease", true, "Test_ReleaseWaiting",
     true, true},
    // The held creation ends by itself after 30 s: let go well before.
    {"requests_for_a_class_whose_creation_hangs", "Test_HoldCreation", "Slow_GetState", false,
     "Test_ReleaseCreation", false, false},
};

class host_waiting_calls : public ::testing::TestWithParam<waiting_case> {
 protected:
  void SetUp() override {
    if (host_program::from_environment().linked) {
      GTEST_SKIP() << "the native build calls no component";
    }
  }
};

constexpr int waiting_pages = 8;
// The host's default --workers is 4: twice as many pages wait.
constexpr auto answered_within = 2s;

TEST_P(host_waiting_calls, answer_a_new_page_while_more_calls_wait_than_workers) {
  const waiting_case& c = GetParam();
  const idl_folder folder;
  host_options options;
  options.environment.push_back("ZELK_TEST_COMPONENT_HOSTED=1");
  host_process host({"--workdir", folder.path.string()}, options);
  const unsigned short port = host.port();

  double connect_ms = 0, catalogue_ms = 0, version_ms = 0, notice_ms = 0;
  Json::Value catalogue, version, while_waiting, released;
  std::string fired_reply;
  bool heard_notice = false;
  std::vector<std::vector<std::string>> replies(waiting_pages);  // by page, in arrival order
  int running_seen = -1;

  auto task = [&]() -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    ws_client control(ex);
    EXPECT_FALSE(co_await control.connect(port, own_origin(port)));
    control.keep_alive();
    if (c.hold != nullptr) {
      EXPECT_FALSE(co_await control.send(call("hold", c.hold, "[]")));
      EXPECT_NE(co_await next_reply(control), "");
    }
    std::vector<std::unique_ptr<ws_client>> pages;
    for (int i = 0; i < waiting_pages; ++i) {
      pages.push_back(std::make_unique<ws_client>(ex));
      ws_client& p = *pages.back();
      EXPECT_FALSE(co_await p.connect(port, own_origin(port)));
      p.keep_alive();  // nothing may come for longer than its idle limit
      const std::string tag = "wait-" + std::to_string(i);
      // Built before the co_await: g++ 12 frees a conditional's temporary in one twice.
      std::string params = "[]";
      if (c.tagged) params = "[\"" + tag + "\"]";
      const std::string waiting = call(tag, c.waiting, params);
      const std::string after = call("after-" + std::to_string(i), "SOF_GetVersion", "[]");
      EXPECT_FALSE(co_await p.send(waiting));
      EXPECT_FALSE(co_await p.send(after));
    }
    // Every waiting page is inside its call.
    const auto limit = clock_type::now() + 20s;
    while (clock_type::now() < limit) {
      running_seen = (co_await health(port))["calls_running"].asInt();
      if (running_seen == waiting_pages) break;
      co_await sleep_for(20ms);
    }
    EXPECT_EQ(running_seen, waiting_pages) << host.log();

    // The new page.
    ws_client next(ex);
    auto start = clock_type::now();
    EXPECT_FALSE(co_await next.connect(port, own_origin(port)));
    connect_ms = ms_since(start);
    start = clock_type::now();
    EXPECT_FALSE(co_await next.send(call("all", "debug_query_all_func", "[]")));
    catalogue = parse_json(co_await next_reply(next));
    catalogue_ms = ms_since(start);
    start = clock_type::now();
    EXPECT_FALSE(co_await next.send(call("v", "SOF_GetVersion", "[]")));
    version = parse_json(co_await next_reply(next));
    version_ms = ms_since(start);
    // The component reports the key from a thread of its own, before the
    // reply or after it.
    start = clock_type::now();
    EXPECT_FALSE(co_await next.send(call("key", "Test_FireKey", "[1]")));
    for (int k = 0; k < 2; ++k) {
      std::string m;
      if (co_await next.receive(m)) break;
      if (is_key_notice(m)) {
        heard_notice = true;
        notice_ms = ms_since(start);
      } else {
        fired_reply = m;
      }
    }
    while_waiting = co_await health(port);
    const beast::error_code next_closed = co_await next.close();
    EXPECT_FALSE(next_closed) << next_closed.message();

    if (c.runs_30_s) {
      // Polled between the client's own work: the pages keep answering pings.
      const auto named_by = clock_type::now() + 45s;
      while (host.count_in_log("has run longer than 30 s") < waiting_pages &&
             clock_type::now() < named_by)
        co_await sleep_for(250ms);
    }
    EXPECT_FALSE(co_await control.send(call("release", c.release, "[]")));
    released = parse_json(co_await next_reply(control));
    for (int i = 0; i < waiting_pages; ++i) {
      for (int k = 0; k < 2; ++k) replies[i].push_back(co_await next_reply(*pages[i]));
    }
    for (auto& p : pages) EXPECT_FALSE(co_await p->close());
    const beast::error_code control_closed = co_await control.close();
    EXPECT_FALSE(control_closed) << control_closed.message();
  };
  net::io_context ioc;
  try {
    run(ioc, task(), 120s);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\nhost log:\n" << host.log().substr(0, 20000);
  }
  std::printf(
      "[ figures  ] %s: with %d calls waiting the new page connected in %.1f ms, read the "
      "catalogue in %.1f ms, had SOF_GetVersion's reply in %.1f ms and the key notice in %.1f "
      "ms\n",
      c.name, waiting_pages, connect_ms, catalogue_ms, version_ms, notice_ms);

  const double within_ms = std::chrono::duration<double, std::milli>(answered_within).count();
  EXPECT_LT(connect_ms, within_ms);
  EXPECT_LT(catalogue_ms, within_ms);
  EXPECT_LT(version_ms, within_ms);
  EXPECT_TRUE(heard_notice) << fired_reply;
  EXPECT_LT(notice_ms, within_ms);
  ASSERT_TRUE(catalogue["retVal"].isString()) << catalogue;
  EXPECT_NE(catalogue["retVal"].asString().find("Test_WaitForRelease"), std::string::npos)
      << catalogue;
  EXPECT_EQ(version["retVal"].asString(), "1.0 test component") << version;
  EXPECT_EQ(parse_json(fired_reply)["retVal"].asString(), "1") << fired_reply;
  EXPECT_EQ(while_waiting["calls_running"].asInt(), waiting_pages) << while_waiting;
  EXPECT_GT(while_waiting["longest_call_ms"].asUInt64(), 0u) << while_waiting;
  if (c.runs_30_s) {
    EXPECT_EQ(released["retVal"].asString(), std::to_string(waiting_pages)) << released;
    const std::string named = host.log_line_of("a module call of #");
    EXPECT_NE(named.find(", origin " + own_origin(port) + " has run longer than 30 s (since "),
              std::string::npos)
        << named;
    EXPECT_EQ(host.count_in_log("has run longer than 30 s"), waiting_pages) << "each named once";
  }
  for (int i = 0; i < waiting_pages; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    ASSERT_EQ(replies[i].size(), 2u);
    const Json::Value first = parse_json(replies[i][0]);
    const Json::Value second = parse_json(replies[i][1]);
    EXPECT_EQ(first["call_cmd_id"].asString(), "wait-" + std::to_string(i)) << replies[i][0];
    if (c.answers_tag) {
      EXPECT_EQ(first["retVal"].asString(), "wait-" + std::to_string(i));
    }
    EXPECT_EQ(second["call_cmd_id"].asString(), "after-" + std::to_string(i)) << replies[i][1];
    EXPECT_EQ(second["retVal"].asString(), "1.0 test component");
  }
  EXPECT_EQ(host.stop(), 0) << host.log();
}

INSTANTIATE_TEST_SUITE_P(cases, host_waiting_calls, ::testing::ValuesIn(waiting_cases),
                         [](const ::testing::TestParamInfo<waiting_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
