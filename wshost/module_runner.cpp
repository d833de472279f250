/*
 * Moves posted calls through two queues: each lane holds its own calls, and ready_ holds the lanes
 * that have some. post queues a lane only when scheduled_ was false, and done_with queues it again
 * while calls remain, so no two workers serve one lane at once. The pool's lock and a lane's lock
 * are never held together.
 */
#include "wshost/module_runner.h"

#include <exception>
#include <utility>

#include "wshost/host_log.h"

namespace zelkapp {
namespace wshost {

namespace {

// An exception leaving a worker's thread function would end the process, and done_with would not
// run.
void run_guarded(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    log_line(std::string("a module call failed: ") + e.what());
  } catch (...) {
    log_line("a module call failed");
  }
}

}  // namespace

module_runner::module_runner(const callback_table& table, unsigned workers,
                             std::function<void()> thread_begin, std::function<void()> thread_end)
    : table_(table) {
  for (unsigned i = 0; i < workers; ++i) {
    // workers_ is the last member declared, so the locks and queues exist before the first thread
    // uses them.
    workers_.emplace_back([this, thread_begin, thread_end] {
      if (thread_begin) thread_begin();
      work();
      if (thread_end) thread_end();
    });
  }
}

module_runner::~module_runner() { stop(); }

void module_runner::post(const lane_ptr& on, std::function<void()> call) {
  {
    waitable_hold lk(lock_);
    // Counted before the lane can be served; otherwise a fast worker could take the count below
    // zero.
    ++calls_pending_;
  }
  {
    waitable_hold lk(on->lock_);
    on->calls_.push_back(std::move(call));
    if (on->scheduled_) return;  // the worker that serves it takes this one too
    on->scheduled_ = true;
  }
  waitable_hold lk(lock_);
  ready_.push_back(on);
  if (workers_waiting_ > 0) work_ready_.notify_one();
}

void module_runner::work() {
  for (;;) {
    const lane_ptr served = next_lane();
    if (!served) return;
    std::function<void()> call;
    {
      waitable_hold lk(served->lock_);
      call = std::move(served->calls_.front());
      served->calls_.pop_front();
    }
    run_guarded(call);
    done_with(served);
    // What the call holds (its connection among it) is let go of outside
    // every lock.
    call = nullptr;
  }
}

module_runner::lane_ptr module_runner::next_lane() {
  waitable_hold lk(lock_);
  while (ready_.empty() && !stopping_) {
    ++workers_waiting_;
    work_ready_.wait(lock_);
    --workers_waiting_;
  }
  // Stopping alone does not end a worker: queued lanes are served first.
  if (ready_.empty()) return nullptr;
  lane_ptr next = std::move(ready_.front());
  ready_.pop_front();
  return next;
}

void module_runner::done_with(const lane_ptr& served) {
  bool more;
  {
    waitable_hold lk(served->lock_);
    more = !served->calls_.empty();
    // Cleared under the lane's lock, so a concurrent post either is seen in calls_ or queues the
    // lane itself.
    if (!more) served->scheduled_ = false;
  }
  waitable_hold lk(lock_);
  // At the back: every other connection waiting gets its turn first.
  if (more) ready_.push_back(served);
  if (--calls_pending_ == 0) all_done_.notify_all();
}

bool module_runner::wait_idle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  waitable_hold lk(lock_);
  while (calls_pending_ != 0) {
    // The count is read again after a time-out, since the last call may have ended right at the
    // deadline.
    if (!all_done_.wait_until(lock_, deadline) && calls_pending_ != 0) return false;
  }
  return true;
}

void module_runner::stop() {
  {
    waitable_hold lk(lock_);
    stopping_ = true;
    work_ready_.notify_all();
  }
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  // Leaves nothing to join when the destructor calls stop a second time.
  workers_.clear();
}

}  // namespace wshost
}  // namespace zelkapp
