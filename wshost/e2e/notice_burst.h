// Job: a flood of key events while pages go on asking; every page must hear every event exactly
// once.
// Owner: the test that runs it, which brings the flood.
// Threads: the pages on the caller's io_context; the flood's control is atomic.
#ifndef ZELKAPP_WSHOST_E2E_NOTICE_BURST_H_
#define ZELKAPP_WSHOST_E2E_NOTICE_BURST_H_

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "wshost/e2e/client.h"

namespace zelkapp {
namespace e2e {

// Shared by the pages and the flood.
struct flood_control {
  std::atomic<bool> asker_done{false};  // the flood stops firing once set
  std::atomic<bool> flood_over{false};  // the flood sets it when it stops firing
  std::atomic<int> fired{0};            // events fired so far, kept by the flood
  std::atomic<int> slowest_heard{0};    // notices the slowest page has heard
  int window = 0;

  // Whether the flood may fire another event now.
  bool may_fire() const { return fired - slowest_heard < window; }
};

struct burst_result {
  int fired = 0;
  // The asking page had every reply before the flood stopped of its own.
  bool asker_done_during_flood = false;
  int replies = 0;                  // in order, each with its request's call_cmd_id
  std::vector<int> notices;         // heard by each page: the listeners, then the asking page
  std::vector<std::string> strays;  // messages a page should not have had
};

struct burst_plan {
  int listeners = 16;
  int requests = 10;
  // Events fired before the asking page begins.
  int ask_after = 100;
  // A request with this call_cmd_id that the host answers with it.
  std::function<std::string(const std::string& id)> request;
  // The most events fired and not yet heard by every page.
  int window = 400;
  // Fires events while control.may_fire(), until control.asker_done or its
  // cap, counting them in control.fired, then sets control.flood_over.
  std::function<net::awaitable<void>(flood_control& control)> flood;
};

bool is_key_notice(const std::string& text);

// Pages that only listen, and one that asks, once the flood is under way, and
// waits for each reply before it sends its next request. The flood fires
// events until the asking page has all its replies or until its cap, at most
// a window of events ahead of the slowest page: a reply comes after the
// notices sent before it on its own connection, and the window bounds those,
// yet lets a host that sends slower than events come build a queue of notices
// that its replies wait behind, so that such a host, or one that lets replies
// wait for a free worker, reaches the cap first. The asking page must get each
// reply, with its own call_cmd_id. The flood is the caller's: the module's
// key-event function called in this process, or a component that reports keys
// under Wine. Bounded: the cap, and a time limit on waiting for the notices
// still on their way.
net::awaitable<void> notice_burst(unsigned short port, const burst_plan& plan,
                                  burst_result& result);

// The test's expectations of a burst whose flood stops at event_cap events:
// no stray message, every reply, all of them before the flood reached its cap,
// and every event heard once by every page; prints the figures.
void expect_every_page_heard_every_event(const burst_plan& plan, const burst_result& result,
                                         int event_cap);

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_NOTICE_BURST_H_
