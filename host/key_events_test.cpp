// Key events fired from the component's own thread while host threads open
// and close connections and deliver messages: no deadlock, and every
// connection open for the whole of an event receives it once per registration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/component_startup.h"
#include "bridge/testing/test_component_control.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "host/connection_registry.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::test_component;

std::atomic<long> clock_tick{0};

// The registry holds a connection from inside on_open until inside on_close:
// an event between opened and closed must reach it, and one outside
// before_open and after_close cannot.
struct watched_connection {
  testing::fake_connection conn;
  long before_open = 0;  // tick before on_open was called
  long opened = 0;       // tick after on_open returned
  long closed = 0;       // tick before on_close was called
  long after_close = 0;  // tick after on_close returned
};

// The connections the host threads opened and closed, kept for the checks.
struct churned_connections {
  mutex lock;
  std::vector<std::unique_ptr<watched_connection>> list ZELK_GUARDED_BY(lock);
};

struct event_window {
  long start, end;
};

int notices_received(const testing::fake_connection& conn) {
  int n = 0;
  for (const auto& m : conn.sent()) {
    if (m.text.rfind("{\"call_cmd_id\":\"onUsbkeyChange\"", 0) == 0) ++n;
  }
  return n;
}

TEST(key_events, reach_every_connection_open_throughout_while_others_come_and_go) {
  test_component::ensure_registered();
  test_component::set_reply(L"SOF_ListenUKey", S_OK, nullptr);
  test_component::set_reply(L"SOF_EnableLoginWindow", S_OK, nullptr);
  start_module(&on_usbkey_change);
  ASSERT_NE(test_component::key_callback(), 0) << "start-up subscribed nobody";

  const callback_table& table = testing::module_under_test();
  testing::fake_connection steady, twice;
  churned_connections churned;
  const int event_count = 200;
  std::vector<event_window> events;
  std::string not_delivered;
  {
    testing::stdout_capture quiet;
    table.on_open(steady.record());
    table.on_open(twice.record());
    table.on_open(twice.record());

    std::atomic<bool> stop{false};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
      hosts.emplace_back([&, t] {
        const std::string message = "{\"call_cmd_id\":\"h\",\"zelk_func_name\":\"nothing\"}";
        for (int i = 0; !stop.load(); ++i) {
          auto w = std::make_unique<watched_connection>();
          w->before_open = ++clock_tick;
          table.on_open(w->conn.record());
          w->opened = ++clock_tick;
          if ((i + t) % 2 == 0) {
            table.on_message(nullptr, w->conn.record(), nullptr, 1, message.data(),
                             static_cast<int>(message.size()));
          }
          if (i % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));  // outlives some events
          } else {
            std::this_thread::yield();
          }
          w->closed = ++clock_tick;
          table.on_close(nullptr, w->conn.record());
          w->after_close = ++clock_tick;
          mutex_lock lk(churned.lock);
          churned.list.push_back(std::move(w));
        }
      });
    }

    for (int e = 0; e < event_count; ++e) {
      event_window w;
      w.start = ++clock_tick;
      const testing::fire_result fired = test_component::fire_key_events({e % 3});
      w.end = ++clock_tick;
      if (fired != testing::fire_result::fired) {
        // Reported once the host threads have stopped and the capture has ended.
        not_delivered = "event " + std::to_string(e) + " was not delivered: " +
                        (fired == testing::fire_result::not_done ? "it took more than 30 s"
                                                                 : "nobody subscribed");
        break;
      }
      events.push_back(w);
    }
    stop = true;
    for (auto& h : hosts) h.join();
    table.on_close(nullptr, steady.record());
    table.on_close(nullptr, twice.record());
    table.on_close(nullptr, twice.record());
  }
  ASSERT_EQ(not_delivered, "");

  EXPECT_EQ(notices_received(steady), event_count);
  EXPECT_EQ(notices_received(twice), 2 * event_count);
  mutex_lock lk(churned.lock);
  ASSERT_FALSE(churned.list.empty());
  int covered_somewhere = 0;
  for (const auto& w : churned.list) {
    int throughout = 0, touching = 0;
    for (const event_window& e : events) {
      if (w->opened < e.start && w->closed > e.end) ++throughout;
      if (w->before_open < e.end && w->after_close > e.start) ++touching;
    }
    covered_somewhere += throughout;
    const int got = notices_received(w->conn);
    EXPECT_GE(got, throughout);
    EXPECT_LE(got, touching);
  }
  EXPECT_GT(covered_somewhere, 0) << "no churned connection outlived an event: nothing was checked";
}

}  // namespace
}  // namespace zelkapp
