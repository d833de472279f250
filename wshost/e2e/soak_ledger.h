// Job: the soak's account of key events and notices: each connection heard each event's notice
// once.
// Owner: the soak program's one client thread.
// Threads: that one (everything runs on one io_context), so no lock.
#ifndef ZELKAPP_WSHOST_E2E_SOAK_LEDGER_H_
#define ZELKAPP_WSHOST_E2E_SOAK_LEDGER_H_

#include <array>
#include <string>
#include <vector>

namespace zelkapp {
namespace e2e {

// The kinds of key event: the argument of Demo_SimulateKey, 1 to 3.
enum class key_kind { insert = 1, remove = 2, unknown = 3 };
inline constexpr int key_kinds = 3;
using notice_order = std::vector<key_kind>;

// "insert", "remove" or "unknown", as the notice's retVal.
const char* kind_name(key_kind kind);
// The exact notice text of a kind.
const std::string& notice_text(key_kind kind);
// The kind whose notice is exactly text; false for any other text.
bool notice_kind(const std::string& text, key_kind& kind);

// A count per kind of key event.
struct kind_counts {
  std::array<long, key_kinds> n{};
  long& operator[](key_kind k) { return n[static_cast<int>(k) - 1]; }
  long operator[](key_kind k) const { return n[static_cast<int>(k) - 1]; }
  long total() const { return n[0] + n[1] + n[2]; }
};

// What a churned connection heard and four counts taken in its life: the
// notices surely handed to everyone before it connected, the events fired
// when its first reply arrived, the notices surely handed to everyone before
// it sent its last request (the fence), and the events fired when the fence's
// reply arrived. heard holds the notices before that reply.
struct connection_window {
  long done_before_connect = 0;
  long fired_at_registration = 0;
  long done_before_fence = 0;
  long fired_at_fence_reply = 0;
  notice_order heard;
};

// The client cannot see when the module sends a notice, only when one
// arrives, so the check rests on what the module promises: one notice goes to
// every registered connection under one hold of its registry's lock, and a
// connection's texts are sent in the order the module handed them over. So
// every connection receives the notices in one order, the one that the
// connections open throughout (the listeners) all show, and each connection
// hears one unbroken run of it: from the first event after it was registered
// to its close. Once a listener has heard its j-th notice, the first j - 1
// were handed to every connection registered then. A page is registered once
// the host answered its first request (on_open runs before on_message on the
// connection's lane), and a reply to a later request arrives after every
// notice handed over before it. The kinds of the events are random, so a
// notice lost, repeated or from outside its run breaks the match of what a
// page heard with the listeners' order.

// The notices of the listeners' order the window owes: from
// fired_at_registration up to done_before_fence (none when that is empty).
long notices_due(const connection_window& w);
// Empty when heard is one run of order that starts at or after
// done_before_connect, holds every notice owed, and ends by
// fired_at_fence_reply; otherwise what is wrong.
std::string check_window(const connection_window& w, const notice_order& order);

class notice_ledger {
 public:
  void trigger_sent(key_kind kind) { ++fired_[kind]; }
  kind_counts fired() const { return fired_; }

  // A connection that stays open from before the first event to after the
  // last; returns its number.
  int add_listener();
  void listener_heard(int listener, key_kind kind) { listeners_[listener].push_back(kind); }
  const notice_order& listener_order(int listener) const { return listeners_[listener]; }
  int listeners() const { return static_cast<int>(listeners_.size()); }

  // How many notices, the first of the listeners' order, every registered
  // connection has surely been handed by now: those of the listener that
  // heard most, less its last one, which may still be on its way to the
  // connections after it.
  long done() const;

 private:
  kind_counts fired_;
  std::vector<notice_order> listeners_;
};

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_SOAK_LEDGER_H_
