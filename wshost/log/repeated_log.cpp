/*
 * Thins out repeated texts with one map entry per text, holding when its last line was written and
 * how many occurrences came since. note() either writes the text or counts it, and the flushes
 * write counts that no later occurrence has brought out. Both gather lines under the lock and pass
 * them to the sink after releasing it, so lines from two threads may reach the sink in either
 * order.
 */
#include "wshost/log/repeated_log.h"

#include <algorithm>

namespace zelkapp {
namespace wshost {

repeated_log::repeated_log(clock::duration interval, sink write, now_function now)
    : interval_(interval), write_(std::move(write)), now_(std::move(now)) {}

void repeated_log::note(const std::string& text) {
  const clock::time_point now = now_();
  lines out;
  {
    mutex_lock lk(lock_);
    const auto found = entries_.find(text);
    if (found == entries_.end() ||
        (found->second.counted == 0 && now - found->second.written >= interval_)) {
      entries_[text] = entry{now, 0};
      out.push_back(text);
    } else {
      entry& e = found->second;
      ++e.counted;
      // This occurrence is already in the count: with a 5 s interval, notes at 0, 1, 2 and 6 s end
      // in "(3 times in 6 s)".
      if (now - e.written >= interval_) take_count(text, e, now, out);
    }
  }
  write(out);
}

void repeated_log::flush_due() { flush(false); }

void repeated_log::flush_all() { flush(true); }

void repeated_log::flush(bool all) {
  const clock::time_point now = now_();
  lines out;
  {
    mutex_lock lk(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      entry& e = it->second;
      const bool due = now - e.written >= interval_;
      if (e.counted > 0 && (due || all)) {
        take_count(it->first, e, now, out);
        // The entry stays with a count of 0, so repeats in the new interval are counted rather
        // than written at once.
        ++it;
      } else if (e.counted == 0 && due) {
        // Quiet for a whole interval: the next occurrence is new again, so
        // the entry need not be kept.
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  write(out);
}

std::optional<repeated_log::clock::time_point> repeated_log::next_due() const {
  mutex_lock lk(lock_);
  std::optional<clock::time_point> due;
  for (const auto& [text, e] : entries_) {
    // A zero count has nothing to write, so waking for it would be idle.
    if (e.counted == 0) continue;
    const clock::time_point at = e.written + interval_;
    if (!due || at < *due) due = at;
  }
  return due;
}

void repeated_log::take_count(const std::string& text, entry& e, clock::time_point now,
                              lines& out) {
  // Whole seconds, rounded, and never 0: "in 0 s" would read as no time.
  const long long seconds =
      std::max<long long>(1, std::chrono::round<std::chrono::seconds>(now - e.written).count());
  out.push_back(text + " (" + std::to_string(e.counted) + (e.counted == 1 ? " time" : " times") +
                " in " + std::to_string(seconds) + " s)");
  e.written = now;
  e.counted = 0;
}

void repeated_log::write(const lines& out) const {
  for (const std::string& line : out) write_(line);
}

}  // namespace wshost
}  // namespace zelkapp
