// A connection the host ends must end in the kernel as well. Pages that send
// requests and read none of the replies, through a small receive window, make
// the host pass its limit of unsent bytes and cut them; the host's sockets to
// those pages must then be gone from the kernel's table within a bounded time,
// their unsent bytes dropped. The sockets and the host's memory (printed, not
// judged: the sanitizers' quarantine keeps freed memory in the native host)
// are read from /proc, so the same test runs against the native host and the
// host under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>

#include "common/testing/case_name.h"
#include "wshost/e2e/client.h"
#include "wshost/e2e/hosted.h"
#include "wshost/e2e/kernel_view.h"

namespace zelkapp {
namespace e2e {
namespace {

using net::awaitable;
using zelkapp::testing::case_name;

constexpr int pages = 4;
constexpr std::size_t queue_limit = 262144;
constexpr auto gone_within = 15s;

struct reply_case {
  const char* name;
  std::size_t id_bytes;  // the reply repeats the request's id, so its size follows it
  // Requests a page sends at a time: near the limit at most what the host
  // reads ahead, and with replies well below the limit farther from it.
  int burst_near_limit;
  int burst_far_from_limit;
  int max_requests;  // what one page sends at most
};

const reply_case reply_cases[] = {
    {"small replies", 256, 16, 64, 100000},
    {"replies of 16 KiB", 16 * 1024, 8, 8, 4000},
};

// A method the module does not know: it answers at once with a short error.
std::string request_with_id(const std::string& id) {
  return "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"no_such_method\",\"param\":[]}";
}

std::size_t total_tx_queue(const std::vector<tcp_connection>& connections) {
  std::size_t bytes = 0;
  for (const tcp_connection& c : connections) bytes += c.tx_queue;
  return bytes;
}

std::string describe(const std::vector<tcp_connection>& connections) {
  std::string text;
  for (const tcp_connection& c : connections) {
    text += "\n  " + std::to_string(c.local_port) + " -> " + std::to_string(c.remote_port) + " " +
            state_name(c.state) + ", tx_queue " + std::to_string(c.tx_queue);
  }
  return text;
}

// Follows the host's log for the lines that tell it cut a page for its unsent
// bytes and keeps those pages' ports. It reads only what is new: every request
// adds to the log, and a page sends tens of thousands.
class cut_watch {
 public:
  explicit cut_watch(const host_process& host) : host_(host), offset_(host.log().size()) {}

  void poll() {
    const std::string fresh = host_.log_from(offset_);
    offset_ += fresh.size();
    unread_ += fresh;
    std::size_t start = 0;
    for (std::size_t end = unread_.find('\n'); end != std::string::npos;
         end = unread_.find('\n', start)) {
      const std::string line = unread_.substr(start, end - start);
      start = end + 1;
      std::smatch m;
      if (line.find(overflow_) != std::string::npos && std::regex_search(line, m, peer_))
        cut_.insert(static_cast<unsigned short>(std::stoi(m[1])));
    }
    unread_.erase(0, start);
  }
  bool was_cut(unsigned short port) const { return cut_.count(port) > 0; }
  int cut_among(const std::set<unsigned short>& ports) const {
    return static_cast<int>(
        std::count_if(ports.begin(), ports.end(), [&](unsigned short p) { return was_cut(p); }));
  }

 private:
  const host_process& host_;
  std::size_t offset_;
  std::string unread_;  // the start of a line not yet complete
  const std::string overflow_ =
      "more than " + std::to_string(queue_limit) + " bytes waiting to be sent";
  const std::regex peer_{" closed #[0-9]+ from 127\\.0\\.0\\.1:([0-9]+): "};
  std::set<unsigned short> cut_;
};

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

class host_close : public hosted, public ::testing::WithParamInterface<reply_case> {
 protected:
  // As many places as pages: the pages' places must be free again after.
  static void SetUpTestSuite() {
    start({"--max-queued-bytes", std::to_string(queue_limit), "--max-connections",
           std::to_string(pages)});
  }
};

TEST_P(host_close, ends_the_connections_of_pages_that_read_no_replies) {
  const reply_case& c = GetParam();
  const pid_t host_pid = host_->program_pid();
  ASSERT_GT(host_pid, 0) << "no process runs the host program";
  const long rss_before = resident_kib(host_pid);
  long rss_peak = rss_before;
  long rss_after = -1;
  std::set<unsigned short> page_ports;
  std::vector<int> sent(pages, 0);
  cut_watch watch(*host_);
  bool all_cut = false;
  std::size_t tx_peak = 0;
  double seconds_until_gone = -1;
  std::vector<tcp_connection> left;

  // Every so often one look at the host's memory and at its sockets to the pages.
  int samples = 0;
  std::vector<tcp_connection> previous;
  auto sample = [&] {
    watch.poll();
    rss_peak = std::max(rss_peak, resident_kib(host_pid));
    previous = std::move(left);
    left = connections_between(port(), page_ports);
    tx_peak = std::max(tx_peak, total_tx_queue(left));
    ++samples;
  };
  auto find = [](const std::vector<tcp_connection>& in, unsigned short page_port) {
    const auto at = std::find_if(
        in.begin(), in.end(), [&](const tcp_connection& t) { return t.remote_port == page_port; });
    return at == in.end() ? tcp_connection{} : *at;
  };
  // Waits, at most a while, for a look taken after now that shows the host
  // has read all that the page sent; true when the kernel was still taking
  // more of the host's replies then. Once it takes no more, the host's own
  // queue fills and a cut is near: then the look must come a full period
  // later, so that the host has had the time to answer what it read and, if
  // the page passed the limit, to cut it.
  auto host_has_read = [&](unsigned short page_port) -> awaitable<bool> {
    const int now = samples;
    for (int i = 0; i < 400; ++i) {
      const tcp_connection mine = find(left, page_port);
      const bool kernel_takes_more = mine.tx_queue > find(previous, page_port).tx_queue;
      if (samples > (kernel_takes_more ? now : now + 1) && mine.rx_queue == 0)
        co_return kernel_takes_more;
      co_await sleep_for(5ms);
    }
    co_return false;
  };
  auto page = [&](ws_client& client, int n) -> awaitable<void> {
    // Bursts of requests, each read by the host before the next goes, until
    // the host cuts the page: when it does, nothing more is on its way to it
    // (unread bytes or bytes arriving after a close would make the kernel
    // reset the connection, as a page that has gone quiet would not). While
    // the kernel still takes the host's replies the bursts are longer.
    const std::string text = request_with_id(std::string(c.id_bytes, 'q'));
    bool far_from_the_limit = false;
    while (sent[n] < c.max_requests && !watch.was_cut(client.local_port())) {
      const int burst = far_from_the_limit ? c.burst_far_from_limit : c.burst_near_limit;
      for (int i = 0; i < burst; ++i) {
        if (co_await client.send(text)) co_return;
        ++sent[n];
      }
      far_from_the_limit = co_await host_has_read(client.local_port());
    }
  };
  auto observer = [&]() -> awaitable<void> {
    for (int i = 0; i < 4500 && !all_cut; ++i) {
      sample();
      all_cut = watch.cut_among(page_ports) == pages;
      if (!all_cut) co_await sleep_for(20ms);
    }
    if (!all_cut) co_return;
    const auto cut_at = std::chrono::steady_clock::now();
    for (;;) {
      sample();
      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - cut_at;
      if (left.empty()) {
        seconds_until_gone = waited.count();
        break;
      }
      if (waited >= gone_within) break;
      co_await sleep_for(100ms);
    }
    // Freed memory may take a moment to go back.
    co_await sleep_for(1s);
    rss_after = resident_kib(host_pid);
  };
  std::vector<std::unique_ptr<ws_client>> clients;
  // A place is given back only when its connection is destroyed, and so
  // with its queued replies: new pages take every place while the cut ones
  // are still connected.
  int places_free = 0;
  auto take_every_place = [&]() -> awaitable<void> {
    std::vector<std::unique_ptr<ws_client>> fresh;
    for (int attempt = 0; attempt < 100 && places_free < pages; ++attempt) {
      fresh.push_back(std::make_unique<ws_client>(co_await net::this_coro::executor));
      co_await fresh.back()->connect(port(), own_origin(port()));
      if (fresh.back()->refusal().result_int() == 101) {
        ++places_free;
      } else {
        fresh.pop_back();
        co_await sleep_for(50ms);
      }
    }
    for (auto& f : fresh) co_await f->close();
  };
  auto observe_then_cut = [&]() -> awaitable<void> {
    co_await observer();
    if (all_cut) co_await take_every_place();
    // A page's send may wait for good when its host socket reads no more.
    for (auto& client : clients) client->cut();
  };
  auto task = [&]() -> awaitable<void> {
    auto ex = co_await net::this_coro::executor;
    for (int i = 0; i < pages; ++i) {
      clients.push_back(std::make_unique<ws_client>(ex));
      EXPECT_FALSE(co_await clients.back()->connect(port(), own_origin(port()), "", 4096));
      page_ports.insert(clients.back()->local_port());
    }
    co_await run_clients(pages + 1, [&](int role) -> awaitable<void> {
      return role < pages ? page(*clients[role], role) : observe_then_cut();
    });
    clients.clear();
  };
  run_test(task(), 180s);

  const auto [fewest, most] = std::minmax_element(sent.begin(), sent.end());
  const std::string ending = seconds_until_gone >= 0
                                 ? "gone after " + std::to_string(seconds_until_gone) + " s"
                                 : "still there after " + std::to_string(gone_within.count()) +
                                       " s with " + std::to_string(total_tx_queue(left)) +
                                       " bytes of tx_queue";
  std::printf(
      "[ figures  ] %s: %d pages cut after %d to %d requests; the host's sockets to them, with "
      "up to %zu bytes of tx_queue, were %s; %d of their %d places were free again; host RSS "
      "%.1f MiB before, %.1f MiB at the peak, %.1f MiB after\n",
      c.name, pages, *fewest, *most, tx_peak, ending.c_str(), places_free, pages, mib(rss_before),
      mib(rss_peak), mib(rss_after));

  ASSERT_TRUE(all_cut) << "the host did not cut every page\n" << host_->log().substr(0, 4000);
  EXPECT_TRUE(left.empty()) << "the host's sockets to the pages after " << gone_within.count()
                            << " s:" << describe(left);
  EXPECT_EQ(places_free, pages) << "places still held by the connections the host cut";
}

INSTANTIATE_TEST_SUITE_P(cases, host_close, ::testing::ValuesIn(reply_cases),
                         case_name<reply_case>);

// What makes the host begin a closing handshake, sent by a page that reads
// nothing: the host's replies fill the kernel's buffers and part of its queue,
// so neither the queued replies nor the close frame can go, and the page
// would never answer.
struct handshake_case {
  const char* name;
  std::string reason;  // the host's log names it so
  bool binary;
  std::size_t bytes;
};

const handshake_case handshake_cases[] = {
    {"a binary message", "a binary message (1003)", true, 64},
    {"a message over the limit", "a message over 1048576 bytes (1009)", false, 1024 * 1024 + 1},
};

class host_closing_handshake : public hosted, public ::testing::WithParamInterface<handshake_case> {
 protected:
  static void SetUpTestSuite() { start({"--max-queued-bytes", std::to_string(queue_limit)}); }
};

TEST_P(host_closing_handshake, cuts_a_page_that_does_not_answer) {
  const handshake_case& c = GetParam();
  unsigned short page_port = 0;
  int fill_requests = 0;
  std::size_t tx_at_close = 0;
  double seconds_until_gone = -1;
  std::vector<tcp_connection> left;
  auto host_side = [&] { return connections_between(port(), {page_port}); };
  auto task = [&]() -> awaitable<void> {
    ws_client page(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await page.connect(port(), own_origin(port()), "", 4096));
    page_port = page.local_port();
    // Requests with replies of 16 KiB, a few at a time, until the kernel takes
    // no more of the host's replies: a few more then wait in the host's queue.
    const std::string text = request_with_id(std::string(16 * 1024, 'q'));
    std::size_t tx = 0;
    for (int flat = 0; flat < 2 && fill_requests < 2000;) {
      for (int i = 0; i < 4; ++i, ++fill_requests) EXPECT_FALSE(co_await page.send(text));
      co_await sleep_for(100ms);
      const std::size_t now = total_tx_queue(host_side());
      flat = now > tx ? 0 : flat + 1;
      tx = std::max(tx, now);
    }
    tx_at_close = tx;
    const std::string trigger(c.bytes, 'x');
    EXPECT_FALSE(c.binary ? co_await page.send_binary(trigger) : co_await page.send(trigger));
    const auto sent_at = std::chrono::steady_clock::now();
    for (;;) {
      left = host_side();
      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - sent_at;
      if (left.empty()) {
        seconds_until_gone = waited.count();
        break;
      }
      if (waited >= gone_within) break;
      co_await sleep_for(100ms);
    }
    page.cut();
  };
  run_test(task(), 120s);

  const std::string ending =
      seconds_until_gone >= 0
          ? "gone " + std::to_string(seconds_until_gone) + " s after the message"
          : "still there after " + std::to_string(gone_within.count()) + " s";
  std::printf(
      "[ figures  ] %s: after %d requests and %zu bytes of tx_queue the host's socket to the "
      "page was %s\n",
      c.name, fill_requests, tx_at_close, ending.c_str());
  EXPECT_TRUE(left.empty()) << "the host's socket to the page after " << gone_within.count()
                            << " s:" << describe(left);
  EXPECT_TRUE(
      host_->wait_for_log("from 127.0.0.1:" + std::to_string(page_port) + ": " + c.reason, 1, 20s))
      << host_->log().substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(cases, host_closing_handshake, ::testing::ValuesIn(handshake_cases),
                         case_name<handshake_case>);

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
