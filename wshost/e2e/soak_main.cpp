// wshost_soak: drives a running host for a bounded time and checks that it
// keeps its promises under load. Starts the host (WSHOST_EXE, under
// WSHOST_LAUNCHER when set, with --workdir WSHOST_WORKDIR when set) on a free
// loopback port, then, for --seconds: connections open and close at
// --churn-rate, Demo_SimulateKey fires key events at --key-rate, pages send
// well-formed requests on connections of their own, and --malformed malformed
// and random texts go over --malformed-connections connections. It checks
// that every text gets exactly one answer, the one it is owed, in order; that
// every connection open across a key event gets its notice exactly once; that
// everything is done within the bound; and that the host's memory (VmRSS of the
// process that runs it) ends within 10 % of its size after the warm-up, when
// the load goes on long enough past it for that to mean something.
// Prints the figures and a RESULT line, and exits 1 on any violation, 2 on a
// bad command line.
//
// Everything runs on one io_context on the main thread, so the shared state
// below needs no lock.
#include <json/value.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"
#include "wshost/e2e/kernel_view.h"
#include "wshost/e2e/soak_ledger.h"
#include "wshost/e2e/soak_messages.h"
#include "wshost/e2e/soak_settings.h"

namespace zelkapp {
namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::awaitable;
using steady = std::chrono::steady_clock;

constexpr double memory_limit = 1.1;
// Seconds of load after the warm-up below which memory is shown but not
// judged: in a few seconds the host's buffers and the allocator's pools are
// still reaching their size, by more than a tenth in one run out of ten.
constexpr int shortest_judged_load = 20;

// The soak is built in the same tree as the linked host, with the same
// sanitizers, whose bookkeeping (quarantine, allocation stacks) holds freed
// memory: the linked host's memory is then shown but not judged.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool built_with_sanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool built_with_sanitizers = true;
#else
constexpr bool built_with_sanitizers = false;
#endif
#else
constexpr bool built_with_sanitizers = false;
#endif

// Time to start the host's permanent connections before the load begins.
constexpr auto opening_time = 30s;
// What a closing handshake may take, also after the deadline.
constexpr auto closing_time = 10s;
// Requests in flight at once on one connection.
constexpr std::size_t page_window = 8;
constexpr std::size_t malformed_window = 16;
constexpr std::size_t key_window = 64;

// A text as one line of a complaint: its start, without line breaks.
std::string shortened(const std::string& text) {
  std::string line = text.substr(0, 300);
  std::replace(line.begin(), line.end(), '\n', ' ');
  return text.size() <= 300 ? line : line + "... (" + std::to_string(text.size()) + " bytes)";
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

class violations {
 public:
  void add(const std::string& what) {
    ++count_;
    if (first_.size() < 20) first_.push_back(what);
  }
  long count() const { return count_; }
  const std::vector<std::string>& first() const { return first_; }

 private:
  long count_ = 0;
  std::vector<std::string> first_;
};

// Wakes the coroutine waiting on it when something changed, or at the
// soak's deadline. One waiter at a time.
class wakeup {
 public:
  wakeup(net::any_io_executor ex, steady::time_point deadline) : timer_(ex) {
    timer_.expires_at(deadline);
  }
  // A wait under way wakes and goes on to the new deadline.
  void move_deadline(steady::time_point deadline) { timer_.expires_at(deadline); }
  // False once the deadline passed.
  awaitable<bool> wait() {
    auto [ec] = co_await timer_.async_wait(net::as_tuple(net::use_awaitable));
    co_return ec == net::error::operation_aborted;
  }
  void notify() { timer_.cancel(); }

 private:
  net::steady_timer timer_;
};

struct figures {
  long sent = 0, answered = 0;  // every text the soak sent, and the answers
  long abandoned = 0;           // texts unanswered when their page vanished
  long page_requests = 0;
  long key_answered = 0;
  long notices = 0;
  long churn_opened = 0, churn_checked = 0, churn_plain_close = 0, churn_cut = 0;
  long churn_skipped = 0;  // not started because --churn-parallel were open
  long notices_due = 0, notices_to_churned = 0;
  long malformed_sent = 0, malformed_owed_empty = 0;
  std::map<std::string, long> malformed_kinds;
  long memory_start = -1, memory_warm = -1, memory_end = -1, memory_peak = -1;
  steady::time_point last_progress;  // the last answer or notice
  steady::time_point all_in;         // every answer and notice received
};

struct soak_run {
  soak_run(const soak_settings& s, steady::time_point deadline) : settings(s), deadline(deadline) {}
  const soak_settings& settings;
  // When every wait gives up: for the opening, then --drain after the load.
  steady::time_point deadline;
  unsigned short port = 0;
  notice_ledger ledger;
  violations failures;
  figures fig;
  // Coroutines still running, counted here so that they may outlive the one
  // that started them when it gives up at the deadline.
  int senders = 0, checked_open = 0, quick_open = 0;
  // The checked pages, by name, to be held against the listeners' order.
  std::vector<std::pair<std::string, connection_window>> windows;
  steady::time_point load_start, load_end;
  void fail(const std::string& what) { failures.add(what); }
};

enum class mark { plain, key, registration, fence };

struct pending {
  owed_answer owed;
  mark m = mark::plain;
};

// One connection of the soak: what it is owed, in order, and the notices it
// received, which its reader counts. Its driver sends and waits; the reader
// runs beside it until the connection ends.
class soak_connection {
 public:
  soak_connection(net::any_io_executor ex, soak_run& run, std::string name, bool listener)
      : run_(run),
        name_(std::move(name)),
        listener_(listener ? run.ledger.add_listener() : -1),
        client_(ex),
        changed_(ex, run.deadline) {}

  const std::string& name() const { return name_; }
  std::size_t owed() const { return owed_.size(); }
  // Every notice it heard, in order, and how many per kind.
  const notice_order& heard() const { return heard_; }
  const kind_counts& notices() const { return notices_; }
  long fired_at_registration() const { return fired_at_registration_; }
  long fired_at_fence_reply() const { return fired_at_fence_reply_; }
  std::size_t heard_at_fence_reply() const { return heard_at_fence_reply_; }
  const std::string& cookie() const { return cookie_; }
  int listener() const { return listener_; }

  awaitable<bool> open() {
    const std::string origin = own_origin(run_.port);
    const beast::error_code ec = co_await client_.connect(run_.port, origin);
    if (ec) {
      run_.fail(name_ + ": cannot connect: " + ec.message());
      co_return false;
    }
    client_.keep_alive();
    reading_ = true;
    const net::any_io_executor ex = co_await net::this_coro::executor;
    net::co_spawn(ex, read_loop(), [this](std::exception_ptr e) {
      if (e) run_.fail(name_ + ": the reader failed");
      reading_ = false;
      changed_.notify();
    });
    co_return true;
  }

  awaitable<bool> send(std::string text, owed_answer owed, mark m = mark::plain) {
    owed_.push_back(pending{std::move(owed), m});
    ++run_.fig.sent;
    const beast::error_code ec = co_await client_.send(std::move(text));
    if (ec) {
      if (!closing_) run_.fail(name_ + ": cannot send: " + ec.message());
      co_return false;
    }
    co_return true;
  }

  void move_deadline() { changed_.move_deadline(run_.deadline); }

  // Until at most n answers are owed; false when the connection ended or
  // the deadline passed first (the soak then reports what is owed).
  awaitable<bool> wait_owed_at_most(std::size_t n) {
    while (owed_.size() > n) {
      if (!reading_) co_return false;
      const bool ok = co_await changed_.wait();
      if (!ok) co_return false;
    }
    co_return true;
  }

  // A closing handshake; waits for the reader to end.
  awaitable<void> close() {
    closing_ = true;
    const beast::error_code ec = co_await client_.close();
    if (ec) run_.fail(name_ + ": the closing handshake failed: " + ec.message());
    co_await join_reader();
  }

  // Ends the TCP connection at once, as a page whose tab is killed.
  awaitable<void> cut() {
    closing_ = true;
    client_.cut();
    co_await join_reader();
  }

 private:
  awaitable<void> read_loop() {
    for (;;) {
      std::string text;
      const beast::error_code ec = co_await client_.receive(text);
      if (ec) {
        if (!closing_) {
          run_.fail(name_ + ": the connection ended: " + ec.message() + " " +
                    std::string(client_.reason().reason.c_str()));
        }
        co_return;
      }
      take(text);
      changed_.notify();
    }
  }

  // The reader refers to this connection, so it must end first, past the
  // deadline too: a reader that does not end in closing_time has its
  // connection cut, which ends its read.
  awaitable<void> join_reader() {
    bool cut = false;
    while (reading_) {
      changed_.move_deadline(steady::now() + closing_time);
      const bool woken = co_await changed_.wait();
      if (!woken && reading_ && !cut) {
        run_.fail(name_ + ": the connection did not end within " +
                  std::to_string(closing_time.count()) + " s of its close");
        client_.cut();
        cut = true;
      }
    }
  }

  void take(const std::string& text) {
    run_.fig.last_progress = steady::now();
    key_kind kind;
    if (notice_kind(text, kind)) {
      heard_.push_back(kind);
      ++notices_[kind];
      ++run_.fig.notices;
      if (listener_ >= 0) run_.ledger.listener_heard(listener_, kind);
      return;
    }
    if (!skip_to_answered(text)) return;
    const pending p = std::move(owed_.front());
    owed_.pop_front();
    ++run_.fig.answered;
    Json::Value reply;
    const std::string wrong = check_answer(p.owed, text, reply);
    if (!wrong.empty()) run_.fail(name_ + ": " + shortened(wrong));
    if (!p.owed.empty) last_answered_ = p.owed.call_cmd_id;
    if (reply.isObject() && reply["set-cookie"].isString()) {
      cookie_ = reply["set-cookie"].asString();
    }
    switch (p.m) {
      case mark::key:
        ++run_.fig.key_answered;
        // The demo component answers whether it had someone to report to.
        if (reply["retVal"].asString() == "false") {
          run_.fail(name_ + ": Demo_SimulateKey found no subscriber: " + shortened(text));
        }
        break;
      case mark::registration:
        fired_at_registration_ = run_.ledger.fired().total();
        break;
      case mark::fence:
        fired_at_fence_reply_ = run_.ledger.fired().total();
        heard_at_fence_reply_ = heard_.size();
        break;
      case mark::plain:
        break;
    }
  }

  // Answers come in order, so a reply that carries another identifier than
  // the first owed one is a second answer to the text before, or the answer
  // to a later text (those between were never answered), or wrong. Leaves the
  // text it answers first; false when it answers none.
  bool skip_to_answered(const std::string& text) {
    if (owed_.empty()) {
      run_.fail(name_ + ": a message nobody asked for: " + shortened(text));
      return false;
    }
    const Json::Value reply = parse_json(text);
    if (!reply.isObject() || !reply["call_cmd_id"].isString()) return true;
    const std::string id = reply["call_cmd_id"].asString();
    if (id.empty()) return true;
    const auto answers = [&](const pending& p) {
      return !p.owed.empty && p.owed.call_cmd_id == id;
    };
    if (answers(owed_.front())) return true;
    if (id == last_answered_) {
      run_.fail(name_ + ": a second answer to \"" + id + "\": " + shortened(text));
      return false;
    }
    const auto later = std::find_if(owed_.begin(), owed_.end(), answers);
    if (later == owed_.end()) return true;
    const long skipped = later - owed_.begin();
    run_.fail(name_ + ": no answer to the " + std::to_string(skipped) + " texts before \"" + id +
              "\", the first owed " +
              (owed_.front().owed.empty ? std::string("an empty message")
                                        : "\"" + owed_.front().owed.call_cmd_id + "\""));
    owed_.erase(owed_.begin(), later);
    return true;
  }

  soak_run& run_;
  const std::string name_;
  const int listener_;
  ws_client client_;
  wakeup changed_;
  std::deque<pending> owed_;
  notice_order heard_;
  kind_counts notices_;
  long fired_at_registration_ = 0, fired_at_fence_reply_ = 0;
  std::size_t heard_at_fence_reply_ = 0;
  std::string cookie_;
  std::string last_answered_;  // the call_cmd_id of the last reply owed one
  bool reading_ = false;
  bool closing_ = false;
};

awaitable<void> sleep_until(steady::time_point t) {
  net::steady_timer timer(co_await net::this_coro::executor);
  timer.expires_at(t);
  co_await timer.async_wait(net::use_awaitable);
}

// Spreads `count` sends evenly from start over `span`: the time the i-th is due.
steady::time_point due(steady::time_point start, steady::duration span, long i, long count) {
  return start + span * i / std::max(1L, count);
}

// Opens a permanent connection and waits for its first answer: from then on
// the module knows it (registration) and it hears of every key event.
awaitable<bool> register_connection(soak_connection& c, soak_run& run) {
  const bool opened = co_await c.open();
  if (!opened) co_return false;
  const std::string id = c.name() + "-hello";
  const std::string text = page_request(id, "SOF_GetVersion", "[]");
  const bool sent = co_await c.send(text, answer_owed(text), mark::registration);
  if (!sent) co_return false;
  const bool answered = co_await c.wait_owed_at_most(0);
  if (!answered) run.fail(c.name() + ": no answer to its first request");
  co_return answered;
}

awaitable<void> send_key_events(soak_connection& c, soak_run& run) {
  const long count = static_cast<long>(run.settings.key_rate) * run.settings.seconds;
  std::mt19937 random(run.settings.seed * 7 + 1);
  for (long i = 0; i < count; ++i) {
    co_await sleep_until(due(run.load_start, run.load_end - run.load_start, i, count));
    const bool room = co_await c.wait_owed_at_most(key_window - 1);
    if (!room) co_return;
    const key_kind kind = static_cast<key_kind>(1 + random() % key_kinds);
    const std::string text = page_request("k" + std::to_string(i), "Demo_SimulateKey",
                                          "[" + std::to_string(static_cast<int>(kind)) + "]");
    // Counted before it is sent, so the bounds never miss it.
    run.ledger.trigger_sent(kind);
    const bool sent = co_await c.send(text, answer_owed(text), mark::key);
    if (!sent) co_return;
  }
  co_await c.wait_owed_at_most(0);
}

awaitable<void> send_page_requests(soak_connection& c, soak_run& run, int index) {
  const long count = static_cast<long>(run.settings.request_rate) * run.settings.seconds /
                     run.settings.page_connections;
  for (long i = 0; i < count; ++i) {
    co_await sleep_until(due(run.load_start, run.load_end - run.load_start, i, count));
    const bool room = co_await c.wait_owed_at_most(page_window - 1);
    if (!room) co_return;
    // A page sends its session's cookie back, as a browser does.
    const std::string text =
        next_page_request(static_cast<std::uint64_t>(i + index),
                          "p" + std::to_string(index) + "-" + std::to_string(i), c.cookie());
    ++run.fig.page_requests;
    const bool sent = co_await c.send(text, answer_owed(text));
    if (!sent) co_return;
  }
  co_await c.wait_owed_at_most(0);
}

awaitable<void> send_malformed(soak_connection& c, soak_run& run, int index) {
  const long all = run.settings.malformed;
  const int n = run.settings.malformed_connections;
  const long count = all / n + (index < all % n ? 1 : 0);
  malformed_source source(run.settings.seed * 1000003u + static_cast<std::uint32_t>(index));
  for (long i = 0; i < count; ++i) {
    // Spread over the load; once it is over, what is left goes at once.
    co_await sleep_until(due(run.load_start, run.load_end - run.load_start, i, count));
    const bool room = co_await c.wait_owed_at_most(malformed_window - 1);
    if (!room) co_return;
    const char* kind = "";
    const std::string text = source.next(kind);
    owed_answer owed = answer_owed(text);
    ++run.fig.malformed_kinds[kind];
    ++run.fig.malformed_sent;
    if (owed.empty) ++run.fig.malformed_owed_empty;
    const bool sent = co_await c.send(text, std::move(owed));
    if (!sent) co_return;
  }
  co_await c.wait_owed_at_most(0);
}

// How long a checked page stays at most, whatever it waits for.
constexpr auto longest_stay = 3s;

// Until `due` notices fired after the page was registered have surely reached
// every page, so the page is owed them; or longest_stay. A page that waited
// for a fixed time would be owed none where notices take longer than that.
awaitable<void> stay_until_due(const soak_connection& c, soak_run& run, long due) {
  // After the load no more events come; what was fired reaches everyone soon.
  const steady::time_point until = std::min(steady::now() + longest_stay, run.load_end + 1s);
  while (steady::now() < until) {
    if (run.ledger.done() - c.fired_at_registration() >= due) co_return;
    co_await sleep_for(5ms);
  }
}

// A page that opens, asks one thing, stays while `due` key events reach it,
// asks once more (the fence) and closes: it must have every notice due in
// that window, and none twice.
awaitable<void> checked_page(soak_run& run, long n, long due) {
  const net::any_io_executor ex = co_await net::this_coro::executor;
  const std::string name = "churned#" + std::to_string(n);
  soak_connection c(ex, run, name, false);
  connection_window w;
  w.done_before_connect = run.ledger.done();
  const bool ok = co_await c.open();
  if (!ok) co_return;
  const std::string hello = page_request("c" + std::to_string(n) + "-1", "SOF_GetVersion", "[]");
  bool answered = co_await c.send(hello, answer_owed(hello), mark::registration);
  if (answered) answered = co_await c.wait_owed_at_most(0);
  if (answered) {
    co_await stay_until_due(c, run, due);
    w.done_before_fence = run.ledger.done();
    const std::string fence =
        next_page_request(static_cast<std::uint64_t>(n), "c" + std::to_string(n) + "-2", "");
    answered = co_await c.send(fence, answer_owed(fence), mark::fence);
    if (answered) answered = co_await c.wait_owed_at_most(0);
    if (answered) {
      w.fired_at_registration = c.fired_at_registration();
      w.fired_at_fence_reply = c.fired_at_fence_reply();
      w.heard.assign(c.heard().begin(), c.heard().begin() + c.heard_at_fence_reply());
      ++run.fig.churn_checked;
      run.fig.notices_due += notices_due(w);
      run.fig.notices_to_churned += static_cast<long>(w.heard.size());
      // Checked once every notice has reached the listeners.
      run.windows.emplace_back(c.name(), std::move(w));
    }
  }
  co_await c.close();
}

// A page that closes as soon as it is open.
awaitable<void> short_page(soak_run& run, long n) {
  const net::any_io_executor ex = co_await net::this_coro::executor;
  const std::string name = "churned#" + std::to_string(n);
  soak_connection c(ex, run, name, false);
  const bool ok = co_await c.open();
  if (!ok) co_return;
  co_await c.close();
  ++run.fig.churn_plain_close;
}

// A page that sends a request and vanishes without a closing handshake.
awaitable<void> vanishing_page(soak_run& run, long n) {
  const net::any_io_executor ex = co_await net::this_coro::executor;
  const std::string name = "churned#" + std::to_string(n);
  soak_connection c(ex, run, name, false);
  const bool ok = co_await c.open();
  if (!ok) co_return;
  const std::string text = page_request("v" + std::to_string(n), "SOF_GetVersion", "[]");
  co_await c.send(text, answer_owed(text));
  co_await c.cut();
  run.fig.abandoned += static_cast<long>(c.owed());
  ++run.fig.churn_cut;
}

// Half of --churn-parallel for the checked pages, which stay for their
// notices, and half for the quick ones, so slow notices do not slow the churn.
awaitable<void> churn(soak_run& run) {
  const long count = static_cast<long>(run.settings.churn_rate) * run.settings.seconds;
  const int pool = std::max(1, run.settings.churn_parallel / 2);
  auto ex = co_await net::this_coro::executor;
  std::mt19937 random(run.settings.seed * 31 + 7);
  int& checked_open = run.checked_open;
  int& quick_open = run.quick_open;
  for (long i = 0; i < count; ++i) {
    co_await sleep_until(due(run.load_start, run.load_end - run.load_start, i, count));
    const unsigned pick = random() % 100;
    bool checked = pick < 50;
    if ((checked ? checked_open : quick_open) >= pool) checked = !checked;
    int& open = checked ? checked_open : quick_open;
    if (open >= pool) {
      ++run.fig.churn_skipped;
      continue;
    }
    ++open;
    ++run.fig.churn_opened;
    // Some checked pages leave as soon as they are answered, owed nothing.
    const long owed = run.settings.key_rate > 0 ? static_cast<long>(random() % 6) : 0;
    awaitable<void> page = checked         ? checked_page(run, i, owed)
                           : pick % 2 == 0 ? short_page(run, i)
                                           : vanishing_page(run, i);
    int* const pool_open = &open;  // a member of run, which outlives the page
    net::co_spawn(ex, std::move(page), [&run, pool_open, i](std::exception_ptr e) {
      if (e) run.fail("churned#" + std::to_string(i) + " failed");
      --*pool_open;
    });
  }
  while (checked_open + quick_open > 0) {
    if (steady::now() >= run.deadline) {
      run.fail(std::to_string(checked_open + quick_open) +
               " churned connections still open at the deadline");
      co_return;
    }
    co_await sleep_for(10ms);
  }
}

class memory_watch {
 public:
  explicit memory_watch(pid_t pid) : pid_(pid) {}
  long read(figures& fig) const {
    const long kib = resident_kib(pid_);
    fig.memory_peak = std::max(fig.memory_peak, kib);
    return kib;
  }

 private:
  pid_t pid_;
};

// Every listener has every notice, and none has one more; false at the deadline.
awaitable<bool> wait_for_all_notices(const std::vector<std::unique_ptr<soak_connection>>& all,
                                     soak_run& run) {
  const kind_counts sent = run.ledger.fired();
  for (;;) {
    bool complete = true;
    for (const auto& c : all) {
      const kind_counts got = c->notices();
      for (int k = 1; k <= key_kinds; ++k) {
        const key_kind kind = static_cast<key_kind>(k);
        if (got[kind] > sent[kind]) {
          run.fail(c->name() + ": " + std::to_string(got[kind]) + " \"" + kind_name(kind) +
                   "\" notices for " + std::to_string(sent[kind]) + " such key events");
          co_return false;
        }
        if (got[kind] < sent[kind]) complete = false;
      }
    }
    if (complete) co_return true;
    if (steady::now() >= run.deadline) {
      int lacking = 0;
      long fewest = sent.total();
      for (const auto& c : all) {
        if (c->notices().total() < sent.total()) ++lacking;
        fewest = std::min(fewest, c->notices().total());
      }
      run.fail(std::to_string(lacking) + " connections open throughout lack notices at the " +
               "bound; the fewest heard " + std::to_string(fewest) + " of " +
               std::to_string(sent.total()));
      co_return false;
    }
    co_await sleep_for(20ms);
  }
}

// Every listener heard the notices in one order, and every checked page one
// run of it holding what it was owed.
void check_notice_order(const std::vector<std::unique_ptr<soak_connection>>& all, soak_run& run) {
  const notice_order& order = all.front()->heard();
  for (const auto& c : all) {
    if (c->heard() != order) {
      run.fail(c->name() + ": heard the notices in another order than " + all.front()->name());
    }
  }
  for (const auto& [name, w] : run.windows) {
    const std::string wrong = check_window(w, order);
    if (!wrong.empty()) run.fail(name + ": " + wrong);
  }
}

awaitable<void> soak(soak_run& run, const memory_watch& memory) {
  auto ex = co_await net::this_coro::executor;
  const soak_settings& s = run.settings;
  // The permanent connections: one that fires the key events, the pages and
  // the malformed ones. All of them hear every key event.
  std::vector<std::unique_ptr<soak_connection>> all;
  all.push_back(std::make_unique<soak_connection>(ex, run, "keys", true));
  for (int i = 0; i < s.page_connections; ++i) {
    all.push_back(std::make_unique<soak_connection>(ex, run, "page" + std::to_string(i), true));
  }
  for (int i = 0; i < s.malformed_connections; ++i) {
    all.push_back(
        std::make_unique<soak_connection>(ex, run, "malformed" + std::to_string(i), true));
  }
  for (const auto& c : all) {
    const bool ok = co_await register_connection(*c, run);
    if (!ok) co_return;
  }
  run.fig.memory_start = memory.read(run.fig);

  run.load_start = steady::now();
  run.load_end = run.load_start + std::chrono::seconds(s.seconds);
  run.deadline = run.load_end + std::chrono::seconds(s.drain_seconds);
  for (const auto& c : all) c->move_deadline();
  auto start = [&](awaitable<void> task, std::string what) {
    ++run.senders;
    net::co_spawn(ex, std::move(task), [&run, what](std::exception_ptr e) {
      if (e) run.fail(what + " failed");
      --run.senders;
    });
  };
  if (s.key_rate > 0) start(send_key_events(*all[0], run), "the key events");
  for (int i = 0; i < s.page_connections; ++i) {
    start(send_page_requests(*all[1 + i], run, i), all[1 + i]->name());
  }
  for (int i = 0; i < s.malformed_connections; ++i) {
    const std::size_t at = 1 + static_cast<std::size_t>(s.page_connections + i);
    start(send_malformed(*all[at], run, i), all[at]->name());
  }
  if (s.churn_rate > 0) start(churn(run), "the churn");

  co_await sleep_until(run.load_start + std::chrono::seconds(s.warm_up()));
  run.fig.memory_warm = memory.read(run.fig);
  while (steady::now() < run.load_end) {
    co_await sleep_for(250ms);
    memory.read(run.fig);
  }
  // Every sender ends by itself once its answers are in, or at the deadline.
  while (run.senders > 0) {
    if (steady::now() >= run.deadline + 5s) {
      throw std::runtime_error(std::to_string(run.senders) + " senders still busy at the deadline");
    }
    co_await sleep_for(20ms);
    memory.read(run.fig);
  }
  const bool all_heard = co_await wait_for_all_notices(all, run);
  if (all_heard) check_notice_order(all, run);
  long owed = 0;
  int owing = 0;
  for (const auto& c : all) {
    owed += static_cast<long>(c->owed());
    if (c->owed() > 0) ++owing;
  }
  const bool all_answered = owed == 0;
  if (!all_answered) {
    // Whether the host was still at work tells a slow host from a stuck one.
    const double last =
        std::chrono::duration<double>(run.fig.last_progress - run.load_start).count();
    run.fail(std::to_string(owed) + " answers on " + std::to_string(owing) +
             " connections never came by the bound of " +
             std::to_string(s.seconds + s.drain_seconds) +
             " s after the load began; the last answer or notice came at " +
             std::to_string(last).substr(0, std::to_string(last).find('.') + 2) + " s");
  }
  if (all_heard && all_answered) run.fig.all_in = steady::now();
  run.fig.memory_end = memory.read(run.fig);
  for (const auto& c : all) co_await c->close();
}

void print_figures(const soak_run& run, const std::string& program, pid_t pid) {
  const soak_settings& s = run.settings;
  const figures& f = run.fig;
  const kind_counts keys = run.ledger.fired();
  std::printf("soak: %d s against %s (process %d), seed %u\n", s.seconds, program.c_str(),
              static_cast<int>(pid), s.seed);
  std::printf(
      "answers      %ld texts sent, %ld answered, %ld left on connections cut before their "
      "answer; %ld well-formed requests on %d page connections\n",
      f.sent, f.answered, f.abandoned, f.page_requests, s.page_connections);
  std::printf("key events   %ld (insert %ld, remove %ld, unknown %ld), %ld answered\n",
              keys.total(), keys[key_kind::insert], keys[key_kind::remove], keys[key_kind::unknown],
              f.key_answered);
  std::printf(
      "notices      %ld received; each of the %d connections open throughout had all %ld; "
      "%ld churned connections checked: %ld notices due to them, %ld received\n",
      f.notices, run.ledger.listeners(), keys.total(), f.churn_checked, f.notices_due,
      f.notices_to_churned);
  std::printf(
      "connections  %ld opened and closed (%.0f a second): %ld with requests and a check, %ld "
      "closed at once, %ld cut; %ld not opened while %d were open\n",
      f.churn_opened, static_cast<double>(f.churn_opened) / s.seconds, f.churn_checked,
      f.churn_plain_close, f.churn_cut, f.churn_skipped, s.churn_parallel);
  std::printf("malformed    %ld sent over %d connections (%ld owed an empty message):",
              f.malformed_sent, s.malformed_connections, f.malformed_owed_empty);
  for (const auto& [kind, n] : f.malformed_kinds) std::printf(" %s %ld;", kind.c_str(), n);
  std::printf("\n");
  const auto since_load = [&](steady::time_point t) {
    return t == steady::time_point() ? -1.0
                                     : std::chrono::duration<double>(t - run.load_start).count();
  };
  std::printf(
      "time         load %d s; every answer and notice in by %.1f s after the load began (-1: "
      "not so, within the bound of %d s); the last came at %.1f s\n",
      s.seconds, since_load(f.all_in), s.seconds + s.drain_seconds, since_load(f.last_progress));
  std::printf(
      "memory       start %.1f MiB, after warm-up (%d s) %.1f MiB, end %.1f MiB, peak %.1f MiB\n",
      mib(f.memory_start), s.warm_up(), mib(f.memory_warm), mib(f.memory_end), mib(f.memory_peak));
}

int run_soak(const soak_settings& s) {
  std::vector<std::string> args;
  const fs::path log_folder =
      fs::temp_directory_path() / ("wshost_soak_" + std::to_string(getpid()));
  fs::create_directories(log_folder);
  // The request log of a soak is large: a file of its own, within the default cap.
  args = {"--request-log", (log_folder / "requests.log").string()};
  if (const char* workdir = std::getenv("WSHOST_WORKDIR"); workdir != nullptr && *workdir) {
    args.insert(args.end(), {"--workdir", workdir});
  }
  const host_program program = host_program::from_environment();
  int status = 1;
  {
    host_process host(args);
    const pid_t pid = host.program_pid();
    // The opening's deadline; the load's follows from when it begins.
    soak_run run(s, steady::now() + opening_time);
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(opening_time) +
                       std::chrono::seconds(s.seconds + s.drain_seconds + 10);
    run.port = host.port();
    if (pid <= 0) run.fail("no process runs the host program, so its memory cannot be read");
    const memory_watch memory(pid);
    net::io_context ioc;
    try {
      e2e::run(ioc, soak(run, memory), limit);
    } catch (const std::exception& e) {
      run.fail(std::string("the soak did not complete: ") + e.what());
    }
    const int host_status = host.stop();
    if (host_status != 0) {
      run.fail("the host exited with " + std::to_string(host_status) + " after Ctrl+C");
    }
    const int opened = host.count_in_log("opened #"), closed = host.count_in_log("closed #");
    if (opened != closed) {
      run.fail("the host logged " + std::to_string(opened) + " connections opened and " +
               std::to_string(closed) + " closed");
    }
    // Every text was answered but those its page did not wait for.
    if (run.fig.sent != run.fig.answered + run.fig.abandoned) {
      run.fail(std::to_string(run.fig.sent) + " texts sent, " + std::to_string(run.fig.answered) +
               " answered and " + std::to_string(run.fig.abandoned) + " left by vanished pages");
    }
    print_figures(run, fs::path(program.exe).filename().string(), pid);
    const double ratio = run.fig.memory_warm > 0 ? static_cast<double>(run.fig.memory_end) /
                                                       static_cast<double>(run.fig.memory_warm)
                                                 : 0;
    const bool long_enough = s.seconds - s.warm_up() >= shortest_judged_load;
    if (run.fig.memory_warm <= 0 || run.fig.memory_end <= 0) {
      run.fail("the host's memory could not be read");
    } else if (program.linked && built_with_sanitizers) {
      std::printf(
          "memory not judged: the linked host runs under the sanitizers, which hold freed "
          "memory\n");
    } else if (!long_enough) {
      std::printf(
          "memory not judged: %d s of load after the warm-up is too short for the "
          "host's buffers to settle\n",
          s.seconds - s.warm_up());
    } else if (ratio > memory_limit) {
      run.fail("the host's memory grew from " + std::to_string(run.fig.memory_warm) +
               " KiB after warm-up to " + std::to_string(run.fig.memory_end) + " KiB");
    }
    std::printf("RESULT\tsoak.memory\t%.1f\tMiB\tafter warm-up\t%.1f\t%.3f\t<=%.1f\n",
                mib(run.fig.memory_end), mib(run.fig.memory_warm), ratio, memory_limit);
    if (run.failures.count() == 0) {
      std::printf("soak: passed\n");
      status = 0;
    } else {
      std::printf("soak: FAILED with %ld violations; the first:\n", run.failures.count());
      for (const std::string& v : run.failures.first()) std::printf("  %s\n", v.c_str());
      const std::string log = host.log();
      const std::size_t tail = std::min<std::size_t>(log.size(), 4000);
      std::printf("host log (end):\n%s\n", log.substr(log.size() - tail).c_str());
    }
  }
  std::error_code ec;
  fs::remove_all(log_folder, ec);
  return status;
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::printf("%s", zelkapp::e2e::soak_usage().c_str());
    return 0;
  }
  zelkapp::e2e::soak_settings settings;
  const std::string error = zelkapp::e2e::read_soak_settings(args, settings);
  if (!error.empty()) {
    std::fprintf(stderr, "%s", error.c_str());
    return 2;
  }
  try {
    return zelkapp::e2e::run_soak(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
}
