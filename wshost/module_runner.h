// The threads that call the module: on_open, on_message and on_close of each
// connection run in order on that connection's lane, while the lanes of
// different connections run in parallel on a small pool; a lane that has run
// a call goes to the back of the pool's queue, so a connection with many calls
// waiting takes no more than its turn. Each worker thread runs the caller's
// begin and end hooks (on Windows: joining the multithreaded COM apartment, so
// the module can create component objects there). A call is handed over
// under a waitable_mutex, whose condition wakes an idle worker without a
// kernel object. The pool's queue and its count of calls not yet finished
// (for shutdown, which waits for the last on_close) are guarded by `lock_`;
// each lane's calls by the lane's own lock.
#ifndef ZELKAPP_WSHOST_MODULE_RUNNER_H_
#define ZELKAPP_WSHOST_MODULE_RUNNER_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/thread_annotations.h"
#include "common/waitable_mutex.h"
#include "host/zelkapp_module.h"

namespace zelkapp {
namespace wshost {

class module_runner {
 public:
  // The calls of one connection, which run one at a time in the order posted.
  class lane {
   public:
    lane() = default;
    lane(const lane&) = delete;
    lane& operator=(const lane&) = delete;

   private:
    friend class module_runner;
    waitable_mutex lock_;
    std::deque<std::function<void()>> calls_ ZELK_GUARDED_BY(lock_);
    // In the pool's queue or running there.
    bool scheduled_ ZELK_GUARDED_BY(lock_) = false;
  };
  using lane_ptr = std::shared_ptr<lane>;

  module_runner(const callback_table& table, unsigned workers, std::function<void()> thread_begin,
                std::function<void()> thread_end);
  ~module_runner();
  module_runner(const module_runner&) = delete;
  module_runner& operator=(const module_runner&) = delete;

  const callback_table& table() const { return table_; }
  lane_ptr make_lane() const { return std::make_shared<lane>(); }

  // Runs call on a worker after the calls posted to the same lane before it.
  void post(const lane_ptr& on, std::function<void()> call);

  // Waits until every posted call has returned; false on time-out.
  bool wait_idle(std::chrono::milliseconds limit);
  // Ends the workers once they are idle.
  void stop();

 private:
  void work();
  // The next lane to serve; empty once stopping and nothing is left.
  lane_ptr next_lane();
  // After one call of the lane: back to the queue while it has more.
  void done_with(const lane_ptr& served);

  const callback_table& table_;
  waitable_mutex lock_;
  wait_condition work_ready_;  // a lane queued, or stopping
  wait_condition all_done_;    // calls_pending_ fell to 0
  std::deque<lane_ptr> ready_ ZELK_GUARDED_BY(lock_);
  std::size_t calls_pending_ ZELK_GUARDED_BY(lock_) = 0;
  std::size_t workers_waiting_ ZELK_GUARDED_BY(lock_) = 0;
  bool stopping_ ZELK_GUARDED_BY(lock_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_MODULE_RUNNER_H_
