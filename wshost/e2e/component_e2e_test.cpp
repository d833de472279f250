// Pages that keep a session, call the certificate component and hear of key
// events, through the host as a browser reaches it. The component suite runs
// only where the demo component is registered (WSHOST_COMPONENT=1) and
// WSHOST_WORKDIR names a folder holding its COM.idl, as the Windows test that
// prepares them sets.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"
#include "wshost/e2e/hosted.h"
#include "wshost/e2e/notice_burst.h"
#include "wshost/e2e/soak_ledger.h"

namespace zelkapp {
namespace e2e {
namespace {

using namespace std::chrono_literals;
using net::awaitable;

// Builds the request by plain concatenation, with nothing escaped: params must already be JSON
// text, such as "[1]", while id, func and cookie must hold no quote or backslash of their own.
// call("k1", "Demo_SimulateKey", "[1]") gives
// {"call_cmd_id":"k1","zelk_func_name":"Demo_SimulateKey","param":[1]}.
std::string call(const std::string& id, const std::string& func, const std::string& params,
                 const std::string& cookie = "") {
  std::string m =
      "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"" + func + "\",\"param\":" + params;
  // With no cookie the member is left out altogether, not sent as an empty string.
  if (!cookie.empty()) m += ",\"cookie\":\"" + cookie + "\"";
  return m + "}";
}

// The notices' full texts: the tests below compare whole messages with them, so a notice with
// anything added would not count.
const std::string& inserted = notice_text(key_kind::insert);
const std::string& removed = notice_text(key_kind::remove);

class sessions : public hosted {
 protected:
  static void SetUpTestSuite() { start({}); }
};

// Three requests on one connection differ only in their id and cookie: no session, the session
// just given, and one that does not exist. The replies are kept outside the coroutine and judged
// after it has ended.
TEST_F(sessions, a_page_gets_a_cookie_and_keeps_its_session_by_sending_it_back) {
  std::string first, second, other;
  auto task = [&]() -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    // The client's calls yield an error code, so EXPECT_FALSE means success. ASSERT_* cannot stand
    // in these coroutines, because it leaves the function with a plain return.
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    EXPECT_FALSE(co_await c.send(call("1", "nothing", "[]", "theme=dark")));
    EXPECT_FALSE(co_await c.receive(first));
    const std::string cookie = parse_json(first)["set-cookie"].asString();
    // The session follows an unrelated cookie, so the host has to find it within the list.
    EXPECT_FALSE(co_await c.send(call("2", "nothing", "[]", "theme=dark; " + cookie)));
    EXPECT_FALSE(co_await c.receive(second));
    EXPECT_FALSE(co_await c.send(call("3", "nothing", "[]", "websocketsession=1")));
    EXPECT_FALSE(co_await c.receive(other));
    EXPECT_FALSE(co_await c.close());
  };
  run_test(task());
  const std::string cookie = parse_json(first)["set-cookie"].asString();
  // Fatal, because the next check cuts off the 17 characters of "websocketsession=", and substr
  // would throw on a shorter text.
  ASSERT_EQ(cookie.rfind("websocketsession=", 0), 0u) << first;
  // stoll stops at the first character that is no digit, so anything that follows the number in
  // the cookie does no harm.
  EXPECT_GT(std::stoll(cookie.substr(17)), 1700000000LL) << "the identifier is the creation second";
  EXPECT_FALSE(parse_json(second).isMember("set-cookie"))
      << "a live session is renewed: " << second;
  EXPECT_EQ(parse_json(second)["call_cmd_id"].asString(), "2");
  EXPECT_TRUE(parse_json(other).isMember("set-cookie"))
      << "an unknown identifier gets a new session";
}

class with_demo_component : public hosted {
 protected:
  static void SetUpTestSuite() {
    const char* enabled = std::getenv("WSHOST_COMPONENT");
    const char* workdir = std::getenv("WSHOST_WORKDIR");
    // Returning before start leaves host_ empty, which SetUp turns into a skip of each test. The
    // null check comes first because a std::string cannot be built from a null pointer.
    if (enabled == nullptr || std::string(enabled) != "1" || workdir == nullptr) return;
    start({"--workdir", workdir});
  }
  void SetUp() override {
    if (!host_) GTEST_SKIP() << "needs the demo component registered (WSHOST_COMPONENT=1)";
  }
};

// The demo's prefix registers the component machine-wide, and its working
// folder holds the demo's COM.idl: /health and the banner say so, with the
// module's own count of the methods.
TEST_F(with_demo_component, is_reported_registered_with_its_methods) {
  Json::Value health;
  Json::Value catalogue;
  auto task = [&]() -> awaitable<void> {
    health = parse_json((co_await http_request(port(), http::verb::get, "/health")).body());
    catalogue = co_await module_catalogue(port());
  };
  run_test(task());
  EXPECT_TRUE(health["main_class_registered"].asBool()) << health;
  EXPECT_TRUE(health["com_idl_found"].asBool()) << health;
  ASSERT_TRUE(catalogue.isArray());
  // Without this, an empty catalogue and a count of 0 would agree in the next check and prove
  // nothing.
  EXPECT_GT(catalogue.size(), 0u);
  EXPECT_EQ(health["com_idl_methods"].asUInt(), catalogue.size()) << health;
  const std::string main_class = host_->log_line_of("main class {");
  EXPECT_NE(main_class.find("}: registered machine-wide, "), std::string::npos) << main_class;
  EXPECT_NE(main_class.find("zelk_demo_component.dll"), std::string::npos) << main_class;
  EXPECT_NE(host_->log_line_of("COM.idl: " + std::to_string(catalogue.size()) + " method(s) in "),
            "")
      << host_->log();
}

// The calls build on each other: the key is plugged in before the logins, and the certificate and
// signature must have come back before the two verifications are put together from them.
TEST_F(with_demo_component, calls_the_component_with_typed_arguments) {
  // "Zahlung 100 € an 山田" and the same with another name.
  const std::string payment = "Zahlung 100 \xE2\x82\xAC an \xE5\xB1\xB1\xE7\x94\xB0";
  const std::string other_payment = "Zahlung 100 \xE2\x82\xAC an \xE7\x94\xB0\xE4\xB8\xAD";
  std::map<std::string, std::string> replies;  // by call_cmd_id
  auto task = [&]() -> awaitable<void> {
    ws_client c(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await c.connect(port(), own_origin(port())));
    // Each reply past the key notice that plugging the key sends.
    auto ask = [&](const std::string& id, const std::string& func,
                   const std::string& params) -> awaitable<void> {
      EXPECT_FALSE(co_await c.send(call(id, func, params)));
      std::string reply;
      bool failed = false;
      // Only one request is under way at a time, so the first message that is no key notice is
      // taken as its reply; the id inside it is not compared. A failed receive ends the loop as
      // well.
      do {
        failed = static_cast<bool>(co_await c.receive(reply));
      } while (!failed && is_key_notice(reply));
      EXPECT_FALSE(failed) << id;
      replies[id] = reply;
    };
    auto answer = [&](const std::string& id) {
      return parse_json(replies[id])["retVal"].asString();
    };
    co_await ask("plug", "Demo_SimulateKey", "[1]");  // whatever an earlier test left
    co_await ask("v", "SOF_GetVersion", "[]");
    co_await ask("bad", "SOF_Login", "[\"DEMO0001\",\"000000\"]");
    co_await ask("good", "SOF_Login", "[\"DEMO0001\",\"123456\"]");
    // Asked after one wrong and one right login, so the expected 6 is the count once the right one
    // has gone through.
    co_await ask("tries", "SOF_GetPinRetryCount", "[\"DEMO0001\"]");
    co_await ask("sign", "SOF_SignData", "[\"DEMO0001\",\"" + payment + "\"]");
    co_await ask("few", "SOF_SignData", "[\"DEMO0001\"]");
    co_await ask("cert", "SOF_ExportUserCert", "[\"DEMO0001\"]");
    // The opening of a parameter list, ["certificate"," , which both verifications complete with a
    // text and the signature. As only the text differs between them, the "false" for the other one
    // is due to the text.
    const std::string checked = "[\"" + answer("cert") + "\",\"";
    co_await ask("valid", "SOF_VerifySignedData",
                 checked + payment + "\",\"" + answer("sign") + "\"]");
    co_await ask("other", "SOF_VerifySignedData",
                 checked + other_payment + "\",\"" + answer("sign") + "\"]");
    EXPECT_FALSE(co_await c.close());
  };
  run_test(task());
  auto answer = [&](const std::string& id) { return parse_json(replies[id])["retVal"].asString(); };
  // Counted before answer is used here, since its replies[id] would add an entry for an id that is
  // absent.
  ASSERT_EQ(replies.size(), 10u);
  EXPECT_EQ(answer("v"), "2.1.0 demo");
  EXPECT_EQ(answer("bad"), "false");
  EXPECT_EQ(answer("good"), "true");
  EXPECT_EQ(answer("tries"), "6");
  // The raw signature is two 32-byte numbers, 64 bytes in all; base64 turns each started group of
  // 3 bytes into 4 characters, so 22 groups give 88.
  EXPECT_EQ(answer("sign").size(), 88u) << "base64 of a raw P-256 signature: " << replies["sign"];
  EXPECT_EQ(answer("few"), "") << "too few arguments: no call";
  // DER opens a certificate with the bytes 30 82 and a two-byte length; while that length is below
  // 16384, base64 makes "MII" of them.
  EXPECT_EQ(answer("cert").rfind("MII", 0), 0u)
      << "base64 of a DER certificate: " << replies["cert"];
  EXPECT_EQ(answer("valid"), "true") << "the text reached the component as the page sent it";
  EXPECT_EQ(answer("other"), "false");
}

TEST_F(with_demo_component, a_key_event_reaches_every_open_connection) {
  const int n = 3;
  std::vector<std::vector<std::string>> received(n);
  auto task = [&]() -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    std::vector<std::unique_ptr<ws_client>> clients;
    for (int i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<ws_client>(ex));
      EXPECT_FALSE(co_await clients.back()->connect(port(), own_origin(port())));
    }
    // The component reports from a thread of its own, after the reply or before it.
    EXPECT_FALSE(co_await clients[0]->send(call("k1", "Demo_SimulateKey", "[1]")));
    for (int i = 0; i < n; ++i) {
      // The connection that asked reads two messages, its reply and the notice in either order;
      // the others read the notice alone. Reading them all here keeps the first event's messages
      // apart from the second's.
      for (int k = 0; k < (i == 0 ? 2 : 1); ++k) {
        std::string m;
        EXPECT_FALSE(co_await clients[i]->receive(m));
        received[i].push_back(m);
      }
    }
    // Another connection asks this time. In the end connections 0 and 2 hold three messages each
    // and connection 1 holds two.
    EXPECT_FALSE(co_await clients[2]->send(call("k2", "Demo_SimulateKey", "[2]")));
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < (i == 2 ? 2 : 1); ++k) {
        std::string m;
        EXPECT_FALSE(co_await clients[i]->receive(m));
        received[i].push_back(m);
      }
    }
    for (auto& c : clients) EXPECT_FALSE(co_await c->close());
  };
  run_test(task());
  auto count = [](const std::vector<std::string>& v, const std::string& text) {
    return std::count(v.begin(), v.end(), text);
  };
  for (int i = 0; i < n; ++i) {
    // Exactly one: a lost notice and a repeated one both fail.
    EXPECT_EQ(count(received[i], inserted), 1) << "connection " << i;
    EXPECT_EQ(count(received[i], removed), 1) << "connection " << i;
  }
  // The pages that asked for the events got their replies among the notices.
  for (int i : {0, 2}) {
    EXPECT_EQ(std::count_if(received[i].begin(), received[i].end(),
                            [](const std::string& m) {
                              return m != inserted && m != removed &&
                                     parse_json(m)["retVal"].asString() == "true";
                            }),
              1)
        << "connection " << i;
  }
}

// Key events as the component reports them, each from a thread of its own,
// asked for by a page of the flood's own, a few requests at a time, as fast as
// the other pages hear them.
constexpr int component_event_cap = 1500;

// Sends requests in batches of 16 and reads all their replies before the next batch. A failed send
// or receive, or a reply other than "true", clears going and so ends every loop.
awaitable<void> simulated_key_flood(unsigned short port, flood_control& control) {
  constexpr int at_once = 16;
  ws_client trigger(co_await net::this_coro::executor);
  bool going = !co_await trigger.connect(port, own_origin(port));
  EXPECT_TRUE(going);
  int asked = 0;
  // The cap is checked between batches only: after 93 batches fired is 1488, still below 1500, so
  // one more goes out and the flood can end at 1504.
  while (going && !control.asker_done && control.fired < component_event_cap) {
    if (!control.may_fire()) {
      // Waiting by co_await lets the other coroutines run, so that may_fire can change.
      co_await sleep_for(1ms);
      continue;
    }
    for (int i = 0; i < at_once && going; ++i, ++asked) {
      // asked runs on across batches, so even requests send "[1]" and odd ones "[2]" throughout,
      // and the ids stay unique.
      going = !co_await trigger.send(
          call("key-" + std::to_string(asked), "Demo_SimulateKey", asked % 2 == 0 ? "[1]" : "[2]"));
    }
    for (int i = 0; i < at_once && going; ++i) {
      std::string reply;
      // This connection hears the key notices too, so they are passed over here and only replies
      // count towards fired.
      do {
        going = !co_await trigger.receive(reply);
      } while (going && is_key_notice(reply));
      // "true": the component had a subscriber and reports the key.
      going = going && parse_json(reply)["retVal"].asString() == "true";
      if (going) ++control.fired;
    }
  }
  // Reached after a failed connection or a broken batch as well, so whoever waits for the end of
  // the flood learns of it.
  control.flood_over = true;
  co_await trigger.close();
}

TEST_F(with_demo_component, answers_other_pages_while_a_burst_of_key_events_goes_out) {
  burst_plan plan;
  plan.listeners = 64;
  plan.requests = 10;
  plan.ask_after = 100;
  plan.request = [](const std::string& id) { return call(id, "SOF_GetVersion", "[]"); };
  const unsigned short host_port = port();
  // The port is captured by value and passed on by value, so the coroutine keeps its own copy;
  // control is passed by reference and must outlive the flood.
  plan.flood = [host_port](flood_control& control) {
    return simulated_key_flood(host_port, control);
  };
  burst_result result;
  run_test(notice_burst(port(), plan, result), 180s);
  expect_every_page_heard_every_event(plan, result, component_event_cap);
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
