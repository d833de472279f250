// Job: a log line that may come thousands of times a second, written at most once per interval.
// Owner: whoever logs such lines (the server holds one for its accept loop).
// Threads: any; `lock_` guards the counts, the sink is called with it released.
#ifndef ZELKAPP_WSHOST_LOG_REPEATED_LOG_H_
#define ZELKAPP_WSHOST_LOG_REPEATED_LOG_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace zelkapp {
namespace wshost {

// Such lines: an accept that fails while the descriptor table is full, a
// refusal during a flood of connections. The first occurrence of a text is
// written at once, later ones counted and written as one line, e.g. "accept
// failed: too many open files (EMFILE) (1234 times in 5 s)". Each text is
// counted apart. The sink may take locks of its own.
class repeated_log {
 public:
  using clock = std::chrono::steady_clock;
  using sink = std::function<void(const std::string&)>;
  using now_function = std::function<clock::time_point()>;

  repeated_log(clock::duration interval, sink write, now_function now = clock::now);

  // One occurrence of text: written as it is when text was not written in
  // the last interval and no count of it is held; otherwise counted, and the
  // count written with the first occurrence after the interval (or by
  // flush_due).
  void note(const std::string& text);
  // Writes the count of every text whose interval has passed, so that the
  // last counts of a burst are not lost when it stops.
  void flush_due();
  // Writes every count still held, due or not (at shutdown).
  void flush_all();
  // When flush_due next has a count to write; empty when none is held.
  std::optional<clock::time_point> next_due() const;

 private:
  struct entry {
    clock::time_point written;  // when the text's last line was written
    std::size_t counted = 0;    // occurrences since then
  };
  using lines = std::vector<std::string>;

  // Moves the count of text into out and starts its next interval.
  static void take_count(const std::string& text, entry& e, clock::time_point now, lines& out);
  void flush(bool all);
  void write(const lines& out) const ZELK_EXCLUDES(lock_);

  const clock::duration interval_;
  const sink write_;
  const now_function now_;
  mutable mutex lock_;
  std::map<std::string, entry> entries_ ZELK_GUARDED_BY(lock_);
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_REPEATED_LOG_H_
