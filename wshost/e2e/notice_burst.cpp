/*
 * Connects the pages in turn, each proven by a first reply, then runs their coroutines on the
 * caller's executor while the flood fires. Each page counts notices in its own slot of
 * result.notices, and a watch coroutine publishes the lowest count through flood_control, which
 * lets the flood go on. Closing the pages at the end makes their pending reads fail, and the burst
 * waits for their coroutines because these hold references to its locals. The expectations are
 * checked separately, from the figures in burst_result.
 */
#include "wshost/e2e/notice_burst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <memory>

namespace zelkapp {
namespace e2e {

using namespace std::chrono_literals;
using net::awaitable;

namespace {

std::string cmd_id(const std::string& reply) { return parse_json(reply)["call_cmd_id"].asString(); }

// Reads until the page is closed, counting the notices.
awaitable<void> listen(ws_client& page, int& notices, std::vector<std::string>& strays) {
  for (;;) {
    std::string m;
    if (co_await page.receive(m)) co_return;
    if (is_key_notice(m)) {
      ++notices;
    } else {
      strays.push_back(m.substr(0, 80));
    }
  }
}

// Once the flood is under way, sends each request once the reply to the one
// before has come, then listens.
awaitable<void> ask(ws_client& page, const burst_plan& plan, flood_control& control,
                    burst_result& result, int& notices) {
  // Counts the notices heard before the first request. It must leave 0 for asker_done_during_flood
  // to become true, so a plan needs an ask_after above 0.
  int started = 0;
  while (control.fired < plan.ask_after && !control.flood_over) {
    // Hears the notices meanwhile, as the other pages do.
    std::string m;
    if (co_await page.receive(m)) co_return;
    if (!is_key_notice(m)) {
      result.strays.push_back(m.substr(0, 80));
      co_return;
    }
    ++notices;
    ++started;
  }
  for (int i = 0; i < plan.requests; ++i) {
    const std::string id = "ask-" + std::to_string(i);
    if (co_await page.send(plan.request(id))) co_return;
    for (;;) {
      std::string m;
      if (co_await page.receive(m)) co_return;
      if (is_key_notice(m)) {
        ++notices;
        continue;
      }
      if (cmd_id(m) != id) {
        // Leaving here keeps asker_done false, so the flood is not told to stop early and the wait
        // for late notices runs its full length.
        result.strays.push_back(m.substr(0, 80));
        co_return;
      }
      ++result.replies;
      break;
    }
  }
  // Read before asker_done is set: that flag stops the flood, which then sets flood_over, and the
  // reverse order could report a timely asker as late.
  result.asker_done_during_flood = started > 0 && !control.flood_over;
  control.asker_done = true;
  co_await listen(page, notices, result.strays);
}

}  // namespace

bool is_key_notice(const std::string& text) {
  // A prefix match on the exact spelling: a notice with a space after the colon, or another member
  // first, would count as a stray.
  return text.rfind("{\"call_cmd_id\":\"onUsbkeyChange\"", 0) == 0;
}

awaitable<void> notice_burst(unsigned short port, const burst_plan& plan, burst_result& result) {
  auto ex = co_await net::this_coro::executor;
  const int pages = plan.listeners + 1;
  // Sized once, before the pages start: their coroutines keep references to the elements, which a
  // later resize would invalidate.
  result.notices.assign(static_cast<std::size_t>(pages), 0);
  std::vector<std::unique_ptr<ws_client>> page;
  for (int i = 0; i < pages; ++i) {
    page.push_back(std::make_unique<ws_client>(ex));
    if (co_await page.back()->connect(port, own_origin(port))) {
      result.strays.push_back("page " + std::to_string(i) + " could not connect");
      co_return;
    }
    // Answered once: the module has heard on_open, and so knows the page,
    // before the first event.
    const std::string id = "hello-" + std::to_string(i);
    std::string reply;
    if (co_await page.back()->send(plan.request(id)) || co_await page.back()->receive(reply) ||
        cmd_id(reply) != id) {
      result.strays.push_back("page " + std::to_string(i) + " got no first reply: " + reply);
      co_return;
    }
  }
  flood_control control;
  control.window = plan.window;
  int ended = 0;
  // Runs after a return and after an exception alike, so the wait for ended to reach pages can
  // finish either way.
  const auto count_end = [&ended](std::exception_ptr) { ++ended; };
  for (int i = 0; i < plan.listeners; ++i) {
    net::co_spawn(ex, listen(*page[i], result.notices[i], result.strays), count_end);
  }
  net::co_spawn(ex, ask(*page.back(), plan, control, result, result.notices.back()), count_end);
  bool flood_returned = false;
  net::co_spawn(
      ex,
      [&]() -> awaitable<void> {
        while (!flood_returned) {
          // With a window of 400 and the slowest page at 250, may_fire() holds until 650 events
          // are fired.
          control.slowest_heard = *std::min_element(result.notices.begin(), result.notices.end());
          co_await sleep_for(1ms);
        }
      },
      net::detached);
  co_await plan.flood(control);
  flood_returned = true;
  result.fired = control.fired;
  // The notices still on their way, each page's in order behind the others.
  for (int waited = 0; waited < 6000; ++waited) {
    bool all = true;
    // At least, not exactly: a page that heard a duplicate must not hold up the wait, and the
    // expectations compare for equality later.
    for (int n : result.notices) all = all && n >= result.fired;
    if (all && control.asker_done) break;
    co_await sleep_for(10ms);
  }
  // A notice heard twice would come in this while.
  co_await sleep_for(300ms);
  for (auto& p : page) co_await p->close();
  while (ended < pages) co_await sleep_for(10ms);
  // The watch above has seen flood_returned.
  co_await sleep_for(5ms);
}

void expect_every_page_heard_every_event(const burst_plan& plan, const burst_result& result,
                                         int event_cap) {
  EXPECT_EQ(result.strays, std::vector<std::string>{});
  EXPECT_EQ(result.replies, plan.requests);
  EXPECT_TRUE(result.asker_done_during_flood)
      << "the flood reached its cap of " << event_cap << " events before the page had "
      << plan.requests << " replies";
  // Without this, a burst that fired nothing would pass the comparisons below as 0 == 0.
  EXPECT_GT(result.fired, 0);
  ASSERT_EQ(result.notices.size(), static_cast<std::size_t>(plan.listeners + 1));
  for (std::size_t i = 0; i < result.notices.size(); ++i) {
    EXPECT_EQ(result.notices[i], result.fired) << "page " << i;
  }
  std::printf("[ figures  ] %d requests answered while %d key events went to %d pages\n",
              result.replies, result.fired, plan.listeners + 1);
}

}  // namespace e2e
}  // namespace zelkapp
