// Job: a line destination for tests that records what it is given, and a gate that can hold its
// writes or fail them, as a console whose user selects text or a full disk does.
// Owner: the test; the destination shares the recorder, which outlives any writer thread left
// blocked on it.
// Threads: any; one lock over the recorder's state.
#ifndef ZELKAPP_WSHOST_LOG_TESTING_RECORDING_DESTINATION_H_
#define ZELKAPP_WSHOST_LOG_TESTING_RECORDING_DESTINATION_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "wshost/log/line_destination.h"

namespace zelkapp {
namespace testing {

// What the destination received, and a gate that can hold its writes.
class recorder {
 public:
  void set_blocked(bool blocked) {
    mutex_lock lk(lock_);
    blocked_ = blocked;
    changed_.notify_all();
  }
  void set_failing(bool failing) {
    mutex_lock lk(lock_);
    failing_ = failing;
  }
  bool record(const std::vector<std::string>& batch, std::string& error) {
    mutex_lock lk(lock_);
    ++writes_;
    changed_.notify_all();
    changed_.wait(lock_, [this]() ZELK_REQUIRES(lock_) { return !blocked_; });
    if (failing_) {
      error = "the disk is full";
      return false;
    }
    received_.insert(received_.end(), batch.begin(), batch.end());
    return true;
  }
  bool wait_for_writes(int n, std::chrono::milliseconds limit) {
    mutex_lock lk(lock_);
    return changed_.wait_for(lock_, limit, [&]() ZELK_REQUIRES(lock_) { return writes_ >= n; });
  }
  std::vector<std::string> received() {
    mutex_lock lk(lock_);
    return received_;
  }

 private:
  mutex lock_;
  std::condition_variable_any changed_;
  bool blocked_ ZELK_GUARDED_BY(lock_) = false;
  bool failing_ ZELK_GUARDED_BY(lock_) = false;
  int writes_ ZELK_GUARDED_BY(lock_) = 0;
  std::vector<std::string> received_ ZELK_GUARDED_BY(lock_);
};

class recording_destination : public wshost::line_destination {
 public:
  explicit recording_destination(std::shared_ptr<recorder> r) : recorder_(std::move(r)) {}
  bool write(const std::vector<std::string>& batch, std::string& error) override {
    return recorder_->record(batch, error);
  }

 private:
  std::shared_ptr<recorder> recorder_;
};

}  // namespace testing
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_TESTING_RECORDING_DESTINATION_H_
