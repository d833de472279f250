#include "wshost/log/request_log_sink.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "wshost/log/line_destination.h"

namespace zelkapp {
namespace wshost {

// What the drain and the reporter share. It lives as long as the longer of
// them: a drain left waiting on its pipe still holds it.
struct request_log_sink::shared {
  shared(read_function r, log_function l, const limits& lim)
      : read(std::move(r)),
        log(std::move(l)),
        report_interval(lim.report_interval),
        gather(lim.gather) {}

  void drain();
  void report_drops();
  void lost_by_destination(std::uint64_t lost, const std::string& reason);

  const read_function read;  // the drain thread's
  const log_function log;
  const std::chrono::milliseconds report_interval;
  const std::chrono::milliseconds gather;
  // Made before the threads start, then only used.
  std::unique_ptr<line_writer> writer;

  mutex lock;
  wait_condition changed;  // drops, input's end, stop
  // Of the writer's drops, those lost by the destination (a full disk, a file at its cap that
  // cannot be moved on), and why the latest were lost.
  std::uint64_t lost ZELK_GUARDED_BY(lock) = 0;
  std::string loss_reason ZELK_GUARDED_BY(lock);
  bool input_ended ZELK_GUARDED_BY(lock) = false;
  bool stopping ZELK_GUARDED_BY(lock) = false;
};

void request_log_sink::shared::drain() {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t dropped_before = 0;
  for (;;) {
    const std::size_t n = read(buffer.data(), buffer.size());
    if (n == 0) {
      writer->finish();
      mutex_lock lk(lock);
      input_ended = true;
      changed.notify_all();
      return;
    }
    const std::uint64_t dropped_now = writer->append(std::string_view(buffer.data(), n));
    if (dropped_now != dropped_before) {
      dropped_before = dropped_now;
      mutex_lock lk(lock);
      changed.notify_all();
    }
    // After whole lines, as the module writes them; a read that filled the
    // buffer leaves more waiting at once.
    const bool whole_lines = std::memchr(buffer.data(), '\n', n) != nullptr;
    if (whole_lines && n < buffer.size() && gather.count() > 0) std::this_thread::sleep_for(gather);
  }
}

void request_log_sink::shared::lost_by_destination(std::uint64_t lost_so_far,
                                                   const std::string& reason) {
  mutex_lock lk(lock);
  lost = lost_so_far;
  loss_reason = reason;
  changed.notify_all();
}

void request_log_sink::shared::report_drops() {
  std::uint64_t reported = 0;
  std::uint64_t reported_lost = 0;
  for (;;) {
    std::uint64_t now_dropped = 0;
    bool stop = false;
    std::string reason = "its destination is not keeping up";
    {
      mutex_lock lk(lock);
      while (!stopping && writer->dropped() <= reported) changed.wait(lock);
      now_dropped = writer->dropped();
      stop = stopping;
      if (lost > reported_lost) reason = loss_reason;
      reported_lost = lost;
    }
    if (now_dropped > reported) {
      log("request log: " + std::to_string(now_dropped - reported) + " lines dropped (" +
          std::to_string(now_dropped) + " in all): " + reason);
      reported = now_dropped;
    }
    if (stop) return;
    const auto next_report = std::chrono::steady_clock::now() + report_interval;
    mutex_lock lk(lock);
    while (!stopping && changed.wait_until(lock, next_report)) {
    }
  }
}

request_log_sink::request_log_sink(read_function read,
                                   std::unique_ptr<line_destination> destination, log_function log,
                                   limits l)
    : shared_(std::make_shared<shared>(std::move(read), std::move(log), l)) {
  // The writer's thread may outlive the sink's state, left blocked on its
  // destination: it tells its losses only while the state lives.
  std::weak_ptr<shared> state = shared_;
  shared_->writer = std::make_unique<line_writer>(
      std::move(destination), line_writer::limits{l.buffer_bytes, l.longest_line}, dropped_notice,
      [say = shared_->log](const std::string& error) {
        say("cannot write the request log: " + error);
      },
      l.head,
      [state](std::uint64_t lost, const std::string& reason) {
        if (const std::shared_ptr<shared> s = state.lock()) s->lost_by_destination(lost, reason);
      });
  drain_ = std::thread([s = shared_] { s->drain(); });
  reporter_ = std::thread([s = shared_] { s->report_drops(); });
}

request_log_sink::~request_log_sink() { stop(std::chrono::milliseconds(0)); }

void request_log_sink::attach(std::unique_ptr<line_destination> destination) {
  shared_->writer->attach(std::move(destination));
}

std::uint64_t request_log_sink::dropped() const { return shared_->writer->dropped(); }

bool request_log_sink::stop(std::chrono::milliseconds limit) {
  if (stopped_) return true;
  stopped_ = true;
  shared& s = *shared_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool input_ended = false;
  {
    mutex_lock lk(s.lock);
    while (!s.input_ended && s.changed.wait_until(s.lock, deadline)) {
    }
    input_ended = s.input_ended;
  }
  // The writer ends only once the input has.
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now()),
                             std::chrono::milliseconds(0));
  const bool finished = s.writer->stop(input_ended ? left : std::chrono::milliseconds(0));
  {
    mutex_lock lk(s.lock);
    s.stopping = true;
  }
  s.changed.notify_all();
  // The reporter waits on nothing but the lock, and tells the last drops.
  reporter_.join();
  // A drain still waiting on its pipe is left to it.
  if (input_ended) {
    drain_.join();
  } else {
    drain_.detach();
  }
  return finished;
}

std::string request_log_sink::dropped_notice(std::uint64_t lines) {
  return "wshost: " + std::to_string(lines) +
         " lines of the request log dropped here: its destination did not keep up" + line_end;
}

}  // namespace wshost
}  // namespace zelkapp
