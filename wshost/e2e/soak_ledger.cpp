#include "wshost/e2e/soak_ledger.h"

#include <algorithm>

namespace zelkapp {
namespace e2e {

namespace {

struct kind_row {
  key_kind kind;
  const char* name;
  std::string text;
};

const std::array<kind_row, key_kinds>& kind_table() {
  static const std::array<kind_row, key_kinds> rows = {{
      {key_kind::insert, "insert",
       "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"insert\", \"ErrorCode\":\"0\", "
       "\"QUMASESSION\":\"\"}"},
      {key_kind::remove, "remove",
       "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"remove\", \"ErrorCode\":\"0\", "
       "\"QUMASESSION\":\"\"}"},
      {key_kind::unknown, "unknown",
       "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"unknown\", \"ErrorCode\":\"0\", "
       "\"QUMASESSION\":\"\"}"},
  }};
  return rows;
}

const kind_row& row_of(key_kind kind) { return kind_table()[static_cast<int>(kind) - 1]; }

}  // namespace

const char* kind_name(key_kind kind) { return row_of(kind).name; }

const std::string& notice_text(key_kind kind) { return row_of(kind).text; }

bool notice_kind(const std::string& text, key_kind& kind) {
  for (const kind_row& r : kind_table()) {
    if (r.text == text) {
      kind = r.kind;
      return true;
    }
  }
  return false;
}

long notices_due(const connection_window& w) {
  return std::max(0L, w.done_before_fence - w.fired_at_registration);
}

namespace {

// The kinds as letters, i, r and u, for a complaint; long runs are cut.
std::string letters(notice_order::const_iterator from, notice_order::const_iterator to) {
  std::string s;
  for (auto it = from; it != to && s.size() < 80; ++it) s += row_of(*it).name[0];
  if (to - from > 80) s += "...";
  return s;
}

}  // namespace

std::string check_window(const connection_window& w, const notice_order& order) {
  const long heard = static_cast<long>(w.heard.size());
  const long size = static_cast<long>(order.size());
  const bool owed = notices_due(w) > 0;
  const long first = w.done_before_connect;
  // The run may begin no later than the first notice owed, and it ends by the
  // last event fired before the fence's reply.
  long last = std::min(w.fired_at_fence_reply, size) - heard;
  if (owed) last = std::min(last, w.fired_at_registration);
  for (long at = first; at <= last; ++at) {
    if (owed && at + heard < w.done_before_fence) continue;
    if (std::equal(w.heard.begin(), w.heard.end(), order.begin() + at)) return std::string();
  }
  const long from = std::clamp(first, 0L, size);
  const long to = std::clamp(w.fired_at_fence_reply, from, size);
  return "heard " + std::to_string(heard) + " notices (" + letters(w.heard.begin(), w.heard.end()) +
         "), no run of the " + std::to_string(to - from) + " from #" + std::to_string(from) +
         " that every page heard (" + letters(order.begin() + from, order.begin() + to) + ")" +
         (owed ? " holding the " + std::to_string(notices_due(w)) + " owed from #" +
                     std::to_string(w.fired_at_registration)
               : std::string());
}

int notice_ledger::add_listener() {
  listeners_.emplace_back();
  return static_cast<int>(listeners_.size()) - 1;
}

long notice_ledger::done() const {
  std::size_t most = 0;
  for (const notice_order& l : listeners_) most = std::max(most, l.size());
  return most == 0 ? 0 : static_cast<long>(most) - 1;
}

}  // namespace e2e
}  // namespace zelkapp
