#include "wshost/log/line_writer.h"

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
  shared(std::unique_ptr<line_destination> d, limits l, notice_function n, failure_function f)
      : destination(std::move(d)),
        notice(std::move(n)),
        failed(std::move(f)),
        lines(l.buffer_bytes, l.longest_line) {}

  void write_on();

  const std::unique_ptr<line_destination> destination;  // the writer thread's
  const notice_function notice;
  const failure_function failed;

  // A lock and conditions that take and wake without kernel objects: every
  // line passes them.
  mutex lock;
  wait_condition lines_ready;  // for the writer
  wait_condition changed;      // a batch written, the writer's end
  line_buffer lines ZELK_GUARDED_BY(lock);
  bool writing ZELK_GUARDED_BY(lock) = false;  // a batch is with the destination
  bool input_ended ZELK_GUARDED_BY(lock) = false;
  bool writer_done ZELK_GUARDED_BY(lock) = false;
};

void line_writer::shared::write_on() {
  std::uint64_t told = 0;  // drops already told in the destination
  bool failing = false;
  for (;;) {
    std::vector<std::string> batch;
    std::uint64_t dropped = 0;
    {
      mutex_lock lk(lock);
      writing = false;
      changed.notify_all();
      while (lines.empty() && !input_ended) lines_ready.wait(lock);
      if (lines.empty()) {
        writer_done = true;
        changed.notify_all();
        return;
      }
      batch = lines.take();
      dropped = lines.dropped();
      writing = true;
    }
    // Lines are dropped oldest first, so the lost ones came before this batch.
    if (dropped > told) {
      batch.insert(batch.begin(), notice(dropped - told));
      told = dropped;
    }
    std::string error;
    const bool written = destination->write(batch, error);
    if (!written && !failing && failed) failed(error);
    failing = !written;
  }
}

line_writer::line_writer(std::unique_ptr<line_destination> destination, limits l,
                         notice_function notice, failure_function failed)
    : shared_(std::make_shared<shared>(std::move(destination), l, std::move(notice),
                                       std::move(failed))) {
  writer_ = std::thread([s = shared_] { s->write_on(); });
}

line_writer::~line_writer() { stop(std::chrono::milliseconds(0)); }

std::uint64_t line_writer::append(std::string_view bytes) {
  shared& s = *shared_;
  mutex_lock lk(s.lock);
  s.lines.append(bytes);
  s.lines_ready.notify_one();
  return s.lines.dropped();
}

void line_writer::finish() {
  shared& s = *shared_;
  mutex_lock lk(s.lock);
  s.lines.finish();
  s.input_ended = true;
  s.lines_ready.notify_one();
}

std::uint64_t line_writer::dropped() const {
  mutex_lock lk(shared_->lock);
  return shared_->lines.dropped();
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
