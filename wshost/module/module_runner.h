// Job: the threads that call the module: a connection's calls in order on its lane, lanes in
// parallel.
// Owner: the program, and outlives the io_context whose connections post to it.
// Threads: the pool's state under `lock_`, each lane's calls under the lane's own lock.
#ifndef ZELKAPP_WSHOST_MODULE_MODULE_RUNNER_H_
#define ZELKAPP_WSHOST_MODULE_MODULE_RUNNER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "host/zelkapp_module.h"

namespace zelkapp {
namespace wshost {

// How many threads the pool keeps and may have. A call may wait on its user
// for minutes (a PIN dialog inside the component), so while lanes are queued
// and every thread is inside a call, a watcher thread starts one more for each
// call that has run `waiting_after`, up to `most`; short calls under load
// start none. Threads beyond the first `workers` end once idle for `idle_limit`.
struct pool_limits {
  unsigned workers = 4;                         // started at once and kept
  unsigned most = 4;                            // never more threads than this
  std::chrono::milliseconds idle_limit{10000};  // a thread past `workers` idle this long ends
  // A call that has run this long counts as one that waits: while lanes are
  // queued, the pool keeps `workers` threads besides those in such calls.
  std::chrono::milliseconds waiting_after{20};
};

class module_runner {
 public:
  // The calls of one connection, which run one at a time in the order posted.
  class lane {
   public:
    explicit lane(std::string label) : label_(std::move(label)) {}
    lane(const lane&) = delete;
    lane& operator=(const lane&) = delete;

   private:
    friend class module_runner;
    const std::string label_;  // names the connection in the host log
    mutex lock_;
    std::deque<std::function<void()>> calls_ ZELK_GUARDED_BY(lock_);
    // In the pool's queue or running there.
    bool scheduled_ ZELK_GUARDED_BY(lock_) = false;
  };
  using lane_ptr = std::shared_ptr<lane>;

  // What /health reports of the calls inside the module now.
  struct call_figures {
    std::size_t running = 0;
    std::uint64_t longest_ms = 0;  // how long the oldest of them has run
  };

  // Each worker thread runs thread_begin and thread_end (on Windows: joining
  // the multithreaded COM apartment, so the module can create component
  // objects there); the watcher never calls the module.
  // A pool of `workers` threads that never grows.
  module_runner(const callback_table& table, unsigned workers, std::function<void()> thread_begin,
                std::function<void()> thread_end);
  module_runner(const callback_table& table, pool_limits limits, std::function<void()> thread_begin,
                std::function<void()> thread_end);
  ~module_runner();
  module_runner(const module_runner&) = delete;
  module_runner& operator=(const module_runner&) = delete;

  const callback_table& table() const { return table_; }
  // label names the lane's connection where a call of it runs long.
  lane_ptr make_lane(std::string label = std::string()) const {
    return std::make_shared<lane>(std::move(label));
  }

  // Runs call on a worker after the calls posted to the same lane before it.
  // A lane that has run a call goes to the back of the pool's queue, so a
  // connection with many calls waiting takes no more than its turn.
  void post(const lane_ptr& on, std::function<void()> call);

  call_figures calls_now() const;
  std::size_t threads() const;
  // The labels of the calls that have run for limit or longer and were not
  // named before, each with how long it has run; each call is named once.
  struct long_call {
    std::string label;
    std::chrono::milliseconds ran;
  };
  std::vector<long_call> newly_long_calls(std::chrono::milliseconds limit);

  // Waits until every posted call has returned (at shutdown: the last
  // on_close); false on time-out.
  bool wait_idle(std::chrono::milliseconds limit);
  // Ends the workers once they are idle.
  void stop();

 private:
  using thread_list = std::list<std::thread>;
  // One call inside the module, for calls_now and newly_long_calls.
  struct running_call {
    const lane* on;
    std::chrono::steady_clock::time_point since;
    bool named = false;
  };
  using call_list = std::list<running_call>;

  void work(thread_list::iterator self);
  // The next lane to serve, its call entered in running_; empty once stopping
  // and nothing is left, or when this thread, one past `workers`, has been
  // idle for the limit.
  lane_ptr next_lane(call_list::iterator& entry);
  // After one call of the lane: back to the queue while it has more.
  void done_with(const lane_ptr& served, call_list::iterator entry);
  // While lanes are queued and every thread is inside a call: threads
  // started until `workers` of them are not in calls that wait.
  void grow_past_waiting_calls() ZELK_REQUIRES(lock_);
  // The watcher's loop: checks twice per waiting_after while lanes are queued.
  void watch();
  void start_thread() ZELK_REQUIRES(lock_);
  // The threads not on their way out.
  std::size_t live_threads() const ZELK_REQUIRES(lock_) { return threads_.size() - leaving_; }
  // Joins the threads that ended, outside the lock.
  void join_ended();

  const callback_table& table_;
  const pool_limits limits_;
  const std::function<void()> thread_begin_;
  const std::function<void()> thread_end_;
  // A call is handed over under a mutex, whose condition wakes an idle worker
  // without a kernel object.
  mutable mutex lock_;
  wait_condition work_ready_;  // a lane queued, or stopping
  wait_condition all_done_;    // calls_pending_ fell to 0
  wait_condition watch_;       // a lane queued with no thread idle, or stopping
  std::deque<lane_ptr> ready_ ZELK_GUARDED_BY(lock_);
  std::size_t calls_pending_ ZELK_GUARDED_BY(lock_) = 0;
  std::size_t workers_waiting_ ZELK_GUARDED_BY(lock_) = 0;
  call_list running_ ZELK_GUARDED_BY(lock_);
  bool stopping_ ZELK_GUARDED_BY(lock_) = false;
  thread_list threads_ ZELK_GUARDED_BY(lock_);
  std::size_t leaving_ ZELK_GUARDED_BY(lock_) = 0;  // in threads_, idle too long and ending
  thread_list ended_ ZELK_GUARDED_BY(lock_);        // returned from work, not joined yet
  std::thread watcher_;                             // only in a pool that may grow
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_MODULE_MODULE_RUNNER_H_
