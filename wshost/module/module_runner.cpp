#include "wshost/module/module_runner.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "common/mutex.h"
#include "wshost/log/host_log.h"

namespace zelkapp {
namespace wshost {

namespace {

void run_guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    log_line(std::string("a module call failed: ") + e.what());
  } catch (...) {
    log_line("a module call failed");
  }
}

pool_limits fixed_pool(unsigned workers) {
  pool_limits limits;
  limits.workers = workers;
  limits.most = workers;
  return limits;
}

}  // namespace

module_runner::module_runner(const callback_table& table, unsigned workers,
                             std::function<void()> thread_begin, std::function<void()> thread_end)
    : module_runner(table, fixed_pool(workers), std::move(thread_begin), std::move(thread_end)) {}

module_runner::module_runner(const callback_table& table, pool_limits limits,
                             std::function<void()> thread_begin, std::function<void()> thread_end)
    : table_(table),
      limits_{limits.workers, std::max(limits.workers, limits.most), limits.idle_limit,
              limits.waiting_after},
      thread_begin_(std::move(thread_begin)),
      thread_end_(std::move(thread_end)) {
  mutex_lock lk(lock_);
  for (unsigned i = 0; i < limits_.workers; ++i) start_thread();
  if (limits_.most > limits_.workers) watcher_ = std::thread([this] { watch(); });
}

module_runner::~module_runner() { stop(); }

void module_runner::start_thread() {
  threads_.emplace_back();
  const thread_list::iterator self = std::prev(threads_.end());
  try {
    // The thread reaches `self` only under lock_, which this thread holds
    // until the handle is stored.
    *self = std::thread([this, self] { work(self); });
  } catch (const std::system_error& e) {
    threads_.erase(self);
    log_line(std::string("cannot start another module thread: ") + e.what());
  }
}

void module_runner::grow_past_waiting_calls() {
  if (stopping_ || ready_.empty() || workers_waiting_ != 0) return;
  const std::size_t live = live_threads();
  if (running_.size() < live) return;  // a thread between two calls takes the next
  // Oldest first: count the calls that have run waiting_after.
  const auto waiting_since = std::chrono::steady_clock::now() - limits_.waiting_after;
  std::size_t waiting = 0;
  for (const running_call& c : running_) {
    if (c.since > waiting_since) break;
    ++waiting;
  }
  const std::size_t wanted = std::min<std::size_t>(waiting + limits_.workers, limits_.most);
  for (std::size_t n = live; n < wanted && n - live < ready_.size(); ++n) start_thread();
}

void module_runner::watch() {
  mutex_lock lk(lock_);
  while (!stopping_) {
    if (ready_.empty() || workers_waiting_ != 0) {
      watch_.wait(lock_);
      continue;
    }
    watch_.wait_until(lock_, std::chrono::steady_clock::now() + limits_.waiting_after / 2);
    grow_past_waiting_calls();
  }
}

void module_runner::post(const lane_ptr& on, std::function<void()> call) {
  {
    mutex_lock lk(lock_);
    ++calls_pending_;
  }
  {
    mutex_lock lk(on->lock_);
    on->calls_.push_back(std::move(call));
    if (on->scheduled_) return;  // the worker that serves it takes this one too
    on->scheduled_ = true;
  }
  {
    mutex_lock lk(lock_);
    ready_.push_back(on);
    if (workers_waiting_ > 0) {
      work_ready_.notify_one();
    } else {
      watch_.notify_one();
    }
  }
  join_ended();
}

void module_runner::work(thread_list::iterator self) {
  if (thread_begin_) thread_begin_();
  for (;;) {
    call_list::iterator entry;
    const lane_ptr served = next_lane(entry);
    if (!served) break;
    std::function<void()> call;
    {
      mutex_lock lk(served->lock_);
      call = std::move(served->calls_.front());
      served->calls_.pop_front();
    }
    run_guarded(call);
    done_with(served, entry);
    // What the call holds (its connection among it) is let go of outside
    // every lock.
    call = nullptr;
  }
  if (thread_end_) thread_end_();
  mutex_lock lk(lock_);
  // Once stopping, stop() has taken every thread and joins this one.
  if (stopping_) return;
  --leaving_;
  ended_.splice(ended_.end(), threads_, self);
}

module_runner::lane_ptr module_runner::next_lane(call_list::iterator& entry) {
  mutex_lock lk(lock_);
  const auto idle_until = std::chrono::steady_clock::now() + limits_.idle_limit;
  while (ready_.empty() && !stopping_) {
    ++workers_waiting_;
    bool woken = true;
    if (live_threads() > limits_.workers) {
      woken = work_ready_.wait_until(lock_, idle_until);
    } else {
      work_ready_.wait(lock_);
    }
    --workers_waiting_;
    if (!woken && ready_.empty() && live_threads() > limits_.workers) {
      ++leaving_;
      return nullptr;
    }
  }
  if (ready_.empty()) return nullptr;
  lane_ptr next = std::move(ready_.front());
  ready_.pop_front();
  entry =
      running_.insert(running_.end(), running_call{next.get(), std::chrono::steady_clock::now()});
  // Lanes still queued behind this call: the watcher looks at them.
  if (!ready_.empty()) watch_.notify_one();
  return next;
}

void module_runner::done_with(const lane_ptr& served, call_list::iterator entry) {
  bool more;
  {
    mutex_lock lk(served->lock_);
    more = !served->calls_.empty();
    if (!more) served->scheduled_ = false;
  }
  mutex_lock lk(lock_);
  running_.erase(entry);
  // At the back: every other connection waiting gets its turn first.
  if (more) ready_.push_back(served);
  if (--calls_pending_ == 0) all_done_.notify_all();
}

module_runner::call_figures module_runner::calls_now() const {
  const auto now = std::chrono::steady_clock::now();
  mutex_lock lk(lock_);
  call_figures figures;
  figures.running = running_.size();
  // Entered in the order they began: the oldest is first.
  if (!running_.empty()) {
    figures.longest_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - running_.front().since)
            .count());
  }
  return figures;
}

std::size_t module_runner::threads() const {
  mutex_lock lk(lock_);
  return live_threads();
}

std::vector<module_runner::long_call> module_runner::newly_long_calls(
    std::chrono::milliseconds limit) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<long_call> found;
  mutex_lock lk(lock_);
  for (running_call& c : running_) {
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.since);
    if (c.named || ran < limit) continue;
    c.named = true;
    found.push_back({c.on->label_, ran});
  }
  return found;
}

void module_runner::join_ended() {
  thread_list ended;
  {
    mutex_lock lk(lock_);
    if (ended_.empty()) return;
    ended.swap(ended_);
  }
  for (std::thread& t : ended) t.join();
}

bool module_runner::wait_idle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  mutex_lock lk(lock_);
  while (calls_pending_ != 0) {
    if (!all_done_.wait_until(lock_, deadline) && calls_pending_ != 0) return false;
  }
  return true;
}

void module_runner::stop() {
  thread_list all;
  {
    mutex_lock lk(lock_);
    stopping_ = true;
    work_ready_.notify_all();
    watch_.notify_all();
    all.swap(threads_);
    all.splice(all.end(), ended_);
  }
  for (std::thread& t : all) {
    if (t.joinable()) t.join();
  }
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace wshost
}  // namespace zelkapp
