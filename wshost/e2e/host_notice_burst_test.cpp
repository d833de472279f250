// A burst of key events through the module's own registry and key-event
// function, in this process, with the real server and real pages: replies on
// the other connections go on being answered while the flood runs, and every
// page hears every event once. The stand-in table keeps the module's
// registry (on_open, on_close) and answers each message with itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/callbacks.h"
#include "host/connection_registry.h"
#include "wshost/e2e/client.h"
#include "wshost/e2e/in_process_host.h"
#include "wshost/e2e/notice_burst.h"

namespace zelkapp {
namespace e2e {
namespace {

using namespace std::chrono_literals;
using net::awaitable;

const char* ZELK_STDCALL registry_open(const WebSocketServer* conn) {
  return module_callbacks.on_open(conn);
}
int ZELK_STDCALL echo_message(void*, const WebSocketServer* conn, void*, int code, const char* data,
                              int len) {
  return send_function_of(conn)(conn, code, data, len);
}
void ZELK_STDCALL registry_close(void* value, const WebSocketServer* conn) {
  module_callbacks.on_close(value, conn);
}
const callback_table registry_table = {
    sizeof(callback_table), 0, nullptr, registry_open, echo_message, registry_close};

// Enough events, fired as fast as the pages read them, that a host which lets
// the replies wait for the notices does not answer ten requests before they
// are all out.
constexpr int event_cap = 10000;

std::string echo_request(const std::string& id) {
  return "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"SOF_GetVersion\",\"param\":[]}";
}

// Events from a thread of their own, as a component reports them, one right
// after the other.
awaitable<void> key_thread_flood(flood_control& control) {
  std::thread keys([&control] {
    while (!control.asker_done && control.fired < event_cap) {
      if (!control.may_fire()) {
        std::this_thread::sleep_for(100us);
        continue;
      }
      on_usbkey_change(0, control.fired % 2 == 0 ? 1 : 2);
      ++control.fired;
    }
    control.flood_over = true;
  });
  while (!control.flood_over) co_await sleep_for(5ms);
  keys.join();
}

TEST(host_notice_burst, answers_other_pages_while_a_burst_of_key_events_goes_out) {
  in_process_host host(registry_table);
  std::string error;
  ASSERT_TRUE(host.start(error)) << error;

  burst_plan plan;
  plan.listeners = 16;
  plan.requests = 10;
  plan.ask_after = 500;
  plan.request = echo_request;
  plan.flood = key_thread_flood;
  burst_result result;
  net::io_context client_ioc;
  std::string failure;
  try {
    run(client_ioc, notice_burst(host.port(), plan, result), 120s);
  } catch (const std::exception& e) {
    failure = e.what();
  }

  EXPECT_TRUE(host.stop());

  EXPECT_EQ(failure, "");
  expect_every_page_heard_every_event(plan, result, event_cap);
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
