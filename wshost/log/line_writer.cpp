#include "wshost/log/line_writer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "wshost/log/line_buffer.h"

namespace zelkapp {
namespace wshost {

// What the writer thread shares with the line_writer. It lives as long as the
// longer of them: a writer left blocked on its destination still holds it.
struct line_writer::shared {
  shared(std::unique_ptr<line_destination> d, limits l, notice_function n, failure_function f,
         head_function h, loss_function lf)
      : notice(std::move(n)),
        failed(std::move(f)),
        head(std::move(h)),
        lost_hook(std::move(lf)),
        lines(l.buffer_bytes, l.longest_line),
        destination(std::move(d)) {}

  void write_on();
  std::string line_head() const { return head ? head() + " " : std::string(); }
  std::uint64_t dropped() const ZELK_REQUIRES(lock) { return lines.dropped() + lost; }

  const notice_function notice;
  const failure_function failed;
  const head_function head;
  const loss_function lost_hook;

  // A lock and conditions that take and wake without kernel objects: every
  // line passes them.
  mutex lock;
  wait_condition lines_ready;  // for the writer
  wait_condition changed;      // a batch written, the writer's end
  line_buffer lines ZELK_GUARDED_BY(lock);
  // Set once; the writer thread writes to it outside the lock.
  std::unique_ptr<line_destination> destination ZELK_GUARDED_BY(lock);
  std::uint64_t lost ZELK_GUARDED_BY(lock) = 0;  // by the destination
  bool writing ZELK_GUARDED_BY(lock) = false;    // a batch is with the destination
  bool input_ended ZELK_GUARDED_BY(lock) = false;
  bool writer_done ZELK_GUARDED_BY(lock) = false;
};

void line_writer::shared::write_on() {
  std::uint64_t told = 0;  // drops already told in the destination
  bool failing = false;
  for (;;) {
    std::vector<std::string> batch;
    std::uint64_t dropped_so_far = 0;
    line_destination* out = nullptr;
    {
      mutex_lock lk(lock);
      writing = false;
      changed.notify_all();
      while ((lines.empty() || !destination) && !input_ended) lines_ready.wait(lock);
      if (lines.empty() || !destination) {
        writer_done = true;
        changed.notify_all();
        return;
      }
      batch = lines.take();
      dropped_so_far = dropped();
      out = destination.get();
      writing = true;
    }
    // Lines are dropped oldest first, so the lost ones came before this batch.
    const bool noticed = dropped_so_far > told;
    if (noticed) batch.insert(batch.begin(), line_head() + notice(dropped_so_far - told));
    std::string error;
    const bool written = out->write(batch, error);
    if (!written && !failing && failed) failed(error);
    failing = !written;
    std::size_t lost_now =
        written ? 0 : std::min(out->lost_in_last_write(batch.size()), batch.size());
    // The notice comes first: when every line was lost, it was too and is
    // not counted, as what it told is told again.
    if (noticed && lost_now < batch.size()) told = dropped_so_far;
    if (noticed && lost_now == batch.size()) --lost_now;
    if (lost_now == 0) continue;
    std::uint64_t lost_so_far = 0;
    {
      mutex_lock lk(lock);
      lost += lost_now;
      lost_so_far = lost;
    }
    if (lost_hook) lost_hook(lost_so_far, error);
  }
}

line_writer::line_writer(std::unique_ptr<line_destination> destination, limits l,
                         notice_function notice, failure_function failed, head_function head,
                         loss_function lost)
    : shared_(std::make_shared<shared>(std::move(destination), l, std::move(notice),
                                       std::move(failed), std::move(head), std::move(lost))) {
  writer_ = std::thread([s = shared_] { s->write_on(); });
}

line_writer::~line_writer() { stop(std::chrono::milliseconds(0)); }

std::uint64_t line_writer::append(std::string_view bytes) {
  shared& s = *shared_;
  const std::string head = s.line_head();
  mutex_lock lk(s.lock);
  s.lines.append(bytes, head);
  s.lines_ready.notify_one();
  return s.dropped();
}

void line_writer::finish() {
  shared& s = *shared_;
  const std::string head = s.line_head();
  mutex_lock lk(s.lock);
  s.lines.finish(head);
  s.input_ended = true;
  s.lines_ready.notify_one();
}

void line_writer::attach(std::unique_ptr<line_destination> destination) {
  shared& s = *shared_;
  mutex_lock lk(s.lock);
  s.destination = std::move(destination);
  s.lines_ready.notify_one();
}

std::uint64_t line_writer::dropped() const {
  mutex_lock lk(shared_->lock);
  return shared_->dropped();
}

bool line_writer::flush(std::chrono::milliseconds limit) {
  shared& s = *shared_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  mutex_lock lk(s.lock);
  while (!s.writer_done && (s.writing || !s.lines.empty())) {
    if (!s.changed.wait_until(s.lock, deadline)) break;
  }
  return s.writer_done || (!s.writing && s.lines.empty());
}

bool line_writer::stop(std::chrono::milliseconds limit) {
  if (!writer_.joinable()) return true;
  shared& s = *shared_;
  bool finished = false;
  {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    mutex_lock lk(s.lock);
    while (!s.writer_done && s.changed.wait_until(s.lock, deadline)) {
    }
    finished = s.writer_done;
  }
  // A writer still waiting on its destination is left to it.
  if (finished) {
    writer_.join();
  } else {
    writer_.detach();
  }
  return finished;
}

}  // namespace wshost
}  // namespace zelkapp
