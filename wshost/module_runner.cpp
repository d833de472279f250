#include "wshost/module_runner.h"

#include <exception>

#include "wshost/host_log.h"

namespace zelkapp {
namespace wshost {

module_runner::module_runner(const callback_table& table, unsigned workers,
                             std::function<void()> thread_begin, std::function<void()> thread_end)
    : table_(table), work_(boost::asio::make_work_guard(pool_)) {
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this, thread_begin, thread_end] {
      if (thread_begin) thread_begin();
      pool_.run();
      if (thread_end) thread_end();
    });
  }
}

module_runner::~module_runner() { stop(); }

void module_runner::run_counted(std::function<void()> call) {
  try {
    call();
  } catch (const std::exception& e) {
    log_line(std::string("a module call failed: ") + e.what());
  } catch (...) {
    log_line("a module call failed");
  }
  mutex_lock lk(lock_);
  if (--calls_pending_ == 0) calls_done_.notify_all();
}

bool module_runner::wait_idle(std::chrono::milliseconds limit) {
  mutex_lock lk(lock_);
  // The wait releases and retakes lock_ itself, so the predicate runs with it held.
  return calls_done_.wait_for(lock_, limit,
                              [this]() ZELK_REQUIRES(lock_) { return calls_pending_ == 0; });
}

void module_runner::stop() {
  work_.reset();
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
}

}  // namespace wshost
}  // namespace zelkapp
