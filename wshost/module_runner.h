// The threads that call the module: on_open, on_message and on_close of each
// connection run in order on that connection's strand of a small pool, while
// different connections run in parallel. Each worker thread runs the caller's
// begin and end hooks (on Windows: joining the multithreaded COM apartment, so
// the module can create component objects there). Counts the calls not yet
// finished, guarded by `lock_`, so shutdown can wait for the last on_close.
#ifndef ZELKAPP_WSHOST_MODULE_RUNNER_H_
#define ZELKAPP_WSHOST_MODULE_RUNNER_H_

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "host/zelkapp_module.h"

namespace zelkapp {
namespace wshost {

class module_runner {
 public:
  using strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  module_runner(const callback_table& table, unsigned workers, std::function<void()> thread_begin,
                std::function<void()> thread_end);
  ~module_runner();
  module_runner(const module_runner&) = delete;
  module_runner& operator=(const module_runner&) = delete;

  const callback_table& table() const { return table_; }
  strand make_strand() { return boost::asio::make_strand(pool_); }

  // Runs call on the strand after the calls posted there before it.
  template <class Call>
  void post(strand& s, Call call) {
    {
      mutex_lock lk(lock_);
      ++calls_pending_;
    }
    boost::asio::post(s, [this, call = std::move(call)]() mutable {
      run_counted(std::function<void()>(std::move(call)));
    });
  }

  // Waits until every posted call has returned; false on time-out.
  bool wait_idle(std::chrono::milliseconds limit);
  // Ends the workers once they are idle.
  void stop();

 private:
  void run_counted(std::function<void()> call);

  const callback_table& table_;
  boost::asio::io_context pool_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  annotated_mutex lock_;
  std::condition_variable_any calls_done_;
  std::size_t calls_pending_ ZELK_GUARDED_BY(lock_) = 0;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_MODULE_RUNNER_H_
