#include "wshost/log/request_log_sink.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "wshost/log/line_buffer.h"
#include "wshost/log/line_destination.h"

namespace zelkapp {
namespace wshost {

// What the three threads share. It lives as long as the longest of them: a
// writer left blocked on its destination at stop still holds it.
struct request_log_sink::shared {
  shared(read_function r, std::unique_ptr<line_destination> d, log_function l, limits lim)
      : read(std::move(r)),
        log(std::move(l)),
        report_interval(lim.report_interval),
        gather(lim.gather),
        head(std::move(lim.head)),
        lines(lim.buffer_bytes, lim.longest_line),
        destination(std::move(d)) {}

  void drain();
  void write_on();
  void report_drops();
  std::uint64_t dropped() const ZELK_REQUIRES(lock) { return lines.dropped() + lost_on_the_way; }

  const read_function read;  // the drain thread's
  const log_function log;
  const std::chrono::milliseconds report_interval;
  const std::chrono::milliseconds gather;
  const std::function<std::string()> head;

  // A lock and conditions that take and wake without kernel objects: every
  // line the module writes passes them.
  mutex lock;
  wait_condition lines_ready;  // for the writer
  wait_condition changed;      // drops, input's end, writer's end, stop
  line_buffer lines ZELK_GUARDED_BY(lock);
  // Set once; the writer thread writes to it outside the lock.
  std::unique_ptr<line_destination> destination ZELK_GUARDED_BY(lock);
  // Lines the destination lost, and why the latest were lost.
  std::uint64_t lost_on_the_way ZELK_GUARDED_BY(lock) = 0;
  std::string loss_reason ZELK_GUARDED_BY(lock);
  bool input_ended ZELK_GUARDED_BY(lock) = false;
  bool writer_done ZELK_GUARDED_BY(lock) = false;
  bool stopping ZELK_GUARDED_BY(lock) = false;
};

void request_log_sink::shared::drain() {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const std::size_t n = read(buffer.data(), buffer.size());
    const std::string line_head = head ? head() + " " : std::string();
    {
      mutex_lock lk(lock);
      const std::uint64_t dropped_before = lines.dropped();
      if (n > 0) {
        lines.append(std::string_view(buffer.data(), n), line_head);
      } else {
        lines.finish(line_head);
        input_ended = true;
      }
      lines_ready.notify_one();
      if (n == 0 || lines.dropped() != dropped_before) changed.notify_all();
      if (n == 0) return;
    }
    // After whole lines, as the module writes them; a read that filled the
    // buffer leaves more waiting at once.
    const bool whole_lines = std::memchr(buffer.data(), '\n', n) != nullptr;
    if (whole_lines && n < buffer.size() && gather.count() > 0) std::this_thread::sleep_for(gather);
  }
}

void request_log_sink::shared::write_on() {
  std::uint64_t told = 0;  // drops already told in the request log
  bool failing = false;
  for (;;) {
    std::vector<std::string> batch;
    std::uint64_t dropped_so_far = 0;
    line_destination* out = nullptr;
    {
      mutex_lock lk(lock);
      while ((lines.empty() || !destination) && !input_ended) lines_ready.wait(lock);
      if (lines.empty() || !destination) {
        writer_done = true;
        changed.notify_all();
        return;
      }
      batch = lines.take();
      dropped_so_far = dropped();
      out = destination.get();
    }
    // Lines are dropped oldest first, so the lost ones came before this batch.
    const bool noticed = dropped_so_far > told;
    if (noticed) {
      batch.insert(batch.begin(),
                   (head ? head() + " " : std::string()) + dropped_notice(dropped_so_far - told));
    }
    std::string error;
    const bool written = out->write(batch, error);
    if (!written && !failing) log("cannot write the request log: " + error);
    failing = !written;
    std::size_t lost = written ? 0 : std::min(out->lost_in_last_write(batch.size()), batch.size());
    // The notice comes first: when every line was lost, it was too and is
    // not counted, as what it told is told again.
    if (noticed && lost < batch.size()) told = dropped_so_far;
    if (noticed && lost == batch.size()) --lost;
    if (lost > 0) {
      mutex_lock lk(lock);
      lost_on_the_way += lost;
      loss_reason = error;
      changed.notify_all();
    }
  }
}

void request_log_sink::shared::report_drops() {
  std::uint64_t reported = 0;
  std::uint64_t reported_lost = 0;  // of them, lost by the destination
  for (;;) {
    std::uint64_t dropped = 0;
    bool stop = false;
    std::string reason = "its destination is not keeping up";
    {
      mutex_lock lk(lock);
      while (!stopping && this->dropped() <= reported) changed.wait(lock);
      dropped = this->dropped();
      stop = stopping;
      if (lost_on_the_way > reported_lost) reason = loss_reason;
      reported_lost = lost_on_the_way;
    }
    if (dropped > reported) {
      log("request log: " + std::to_string(dropped - reported) + " lines dropped (" +
          std::to_string(dropped) + " in all): " + reason);
      reported = dropped;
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
    : shared_(
          std::make_shared<shared>(std::move(read), std::move(destination), std::move(log), l)) {
  drain_ = std::thread([s = shared_] { s->drain(); });
  writer_ = std::thread([s = shared_] { s->write_on(); });
  reporter_ = std::thread([s = shared_] { s->report_drops(); });
}

request_log_sink::~request_log_sink() { stop(std::chrono::milliseconds(0)); }

void request_log_sink::attach(std::unique_ptr<line_destination> destination) {
  mutex_lock lk(shared_->lock);
  shared_->destination = std::move(destination);
  shared_->lines_ready.notify_one();
}

std::uint64_t request_log_sink::dropped() const {
  mutex_lock lk(shared_->lock);
  return shared_->dropped();
}

bool request_log_sink::stop(std::chrono::milliseconds limit) {
  if (stopped_) return true;
  stopped_ = true;
  shared& s = *shared_;
  bool input_ended = false;
  bool finished = false;
  {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    mutex_lock lk(s.lock);
    while (!(s.input_ended && s.writer_done) && s.changed.wait_until(s.lock, deadline)) {
    }
    input_ended = s.input_ended;
    finished = s.writer_done;
    s.stopping = true;
  }
  s.changed.notify_all();
  // The reporter waits on nothing but the lock, and tells the last drops.
  reporter_.join();
  // A thread still waiting on its pipe or its destination is left to it.
  if (input_ended) {
    drain_.join();
  } else {
    drain_.detach();
  }
  if (finished) {
    writer_.join();
  } else {
    writer_.detach();
  }
  return finished;
}

std::string request_log_sink::dropped_notice(std::uint64_t lines) {
  return "wshost: " + std::to_string(lines) +
         " lines of the request log dropped here: its destination did not take them" + line_end;
}

}  // namespace wshost
}  // namespace zelkapp
