// The verdict on who is connecting, from a stand-in for the connections table, and the checker
// that looks owners up away from the thread that asks.
#include "wshost/net/peer_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using zelkapp::testing::case_name;
using tcp = boost::asio::ip::tcp;
using outcome = peer_owner::outcome;

// Stands above verdict_cases because objects at namespace scope in one file are initialized in the
// order they are defined, and the rows copy it.
const process_identity host_user{"S-1-5-21-1-2-3-1001", 1};

// Builds a lookup result without touching the system. The process number is 0 just for owner_zero;
// decide_peer goes by the outcome and does not read the number.
peer_owner owner_of(outcome result, process_identity identity = {}, std::string detail = "") {
  peer_owner o;
  o.result = result;
  o.process = result == outcome::owner_zero ? 0 : 4712;
  o.identity = std::move(identity);
  o.detail = std::move(detail);
  return o;
}

struct verdict_case {
  const char* name;
  peer_owner owner;
  process_identity own;
  bool served;
  const char* reason;  // the whole reason
};

// A row for each outcome decide_peer handles, with further rows for found, where the identities
// decide. The last row's owner is host_user itself, yet it is refused because own is empty.
const verdict_case verdict_cases[] = {
    {"same user and session", owner_of(outcome::found, host_user), host_user, true, ""},
    {"another user", owner_of(outcome::found, {"S-1-5-21-1-2-3-1002", 1}), host_user, false,
     "user S-1-5-21-1-2-3-1002 in session 1 is not this host's user"},
    {"the same user in another session", owner_of(outcome::found, {host_user.sid, 2}), host_user,
     false, "user S-1-5-21-1-2-3-1001 in session 2 is not in this host's session 1"},
    {"another user in another session", owner_of(outcome::found, {"S-1-5-18", 0}), host_user, false,
     "user S-1-5-18 in session 0 is not this host's user"},
    {"owner process 0", owner_of(outcome::owner_zero), host_user, false,
     "the system names no process for its end (process 0)"},
    {"lookup failed",
     owner_of(outcome::lookup_failed, {}, "the connections table has no row for its end"),
     host_user, false, "its owner cannot be found: the connections table has no row for its end"},
    {"OpenProcess denied", owner_of(outcome::open_denied, {}, "OpenProcess failed (error 5)"),
     host_user, false,
     "its process may not be opened (another user's): OpenProcess failed (error 5)"},
    {"OpenProcess failed otherwise",
     owner_of(outcome::open_failed, {}, "OpenProcess failed (error 87)"), host_user, false,
     "its process cannot be opened: OpenProcess failed (error 87)"},
    {"token unreadable",
     owner_of(outcome::token_failed, {}, "ProcessIdToSessionId failed (error 5)"), host_user, false,
     "its process's user or session cannot be read: ProcessIdToSessionId failed (error 5)"},
    {"the host's own user unknown", owner_of(outcome::found, host_user), process_identity{}, false,
     "this host's own user cannot be read"},
};

class peer_verdict_of : public ::testing::TestWithParam<verdict_case> {};

TEST_P(peer_verdict_of, serves_only_the_hosts_own_user_and_session) {
  const verdict_case& c = GetParam();
  // The two endpoints differ in their port alone, so passing them on in the wrong order would fail
  // the last two expectations.
  const tcp::endpoint remote(boost::asio::ip::make_address("127.0.0.1"), 50211);
  const tcp::endpoint local(boost::asio::ip::make_address("127.0.0.1"), 8780);
  tcp::endpoint asked_remote, asked_local;
  // Notes what it was asked, so the test also proves that decide_peer hands both endpoints through
  // unchanged.
  const owner_source source = [&](const tcp::endpoint& r, const tcp::endpoint& l) {
    asked_remote = r;
    asked_local = l;
    return c.owner;
  };
  const peer_verdict v = decide_peer(source, remote, local, c.own);
  EXPECT_EQ(v.served, c.served);
  EXPECT_EQ(v.reason, c.reason);
  EXPECT_EQ(asked_remote, remote);
  EXPECT_EQ(asked_local, local);
}

INSTANTIATE_TEST_SUITE_P(cases, peer_verdict_of, ::testing::ValuesIn(verdict_cases),
                         case_name<verdict_case>);

// A lookup that takes long (up to 0.2 s under Wine) holds up neither the thread that asks nor
// the connections that come meanwhile more than once: these share the next snapshot of the
// tables, and the verdicts come on the checker's threads.
TEST(peer_checker, looks_up_apart_and_shares_a_snapshot_among_the_connections_that_wait) {
  std::mutex lock;
  std::condition_variable changed;
  int snapshots = 0;
  bool release = false;
  const owner_tables tables = [&] {
    // changed.wait gives this lock up while it sleeps, so the test thread can still read snapshots
    // and set release during the first snapshot.
    std::unique_lock<std::mutex> held(lock);
    ++snapshots;
    changed.notify_all();
    // The first snapshot takes until the test lets it go.
    if (snapshots == 1) changed.wait(held, [&] { return release; });
    // Port 1 belongs to the host's user and other ports to process 0, so the first connection's
    // verdict differs from those of the three that come later.
    return owner_source([](const tcp::endpoint& remote, const tcp::endpoint&) {
      return remote.port() == 1 ? owner_of(outcome::found, host_user)
                                : owner_of(outcome::owner_zero);
    });
  };
  // One thread, so nothing else can take the later jobs while the first snapshot is held back:
  // they have to pile up in the queue. Declared after the lock, the condition and the counters,
  // the checker is destroyed before them, and its threads use them through tables.
  peer_checker checker(tables, host_user, 1);
  std::vector<std::promise<peer_verdict>> verdicts(4);
  std::vector<std::future<peer_verdict>> results;
  std::promise<std::thread::id> checker_thread;
  // The futures are taken before any check, because afterwards the promises are touched by the
  // callbacks on the checker's thread.
  for (auto& v : verdicts) results.push_back(v.get_future());
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  checker.check({loopback, 1}, {loopback, 8780}, [&](peer_verdict v) {
    // Set before the verdict, so the thread's id is already there once results[0] is ready.
    checker_thread.set_value(std::this_thread::get_id());
    verdicts[0].set_value(v);
  });
  {
    std::unique_lock<std::mutex> held(lock);
    // Waits until the first snapshot has begun, which means serve() has already taken the first
    // job. Without this all four jobs could fall into one batch and the count would be 1.
    ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return snapshots == 1; }));
  }
  // While the first lookup runs, three more connections come; this thread goes on.
  for (unsigned short i = 1; i < 4; ++i) {
    // i is captured by value since the loop moves on before the callback runs. Connections 1, 2
    // and 3 come from ports 2, 3 and 4.
    checker.check({loopback, static_cast<unsigned short>(i + 1)}, {loopback, 8780},
                  [&verdicts, i](peer_verdict v) { verdicts[i].set_value(v); });
  }
  {
    // Changed under the lock, so the checker's thread cannot test release, miss the change and
    // then sleep through the notification.
    std::lock_guard<std::mutex> held(lock);
    release = true;
  }
  changed.notify_all();
  // The time limit turns a verdict that never comes into a failed test; get() alone would wait
  // forever.
  for (auto& r : results)
    ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(results[0].get().served);
  for (std::size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(results[i].get().reason, "the system names no process for its end (process 0)");
  }
  // One snapshot for the first connection and one for the three that waited; a snapshot for each
  // connection would give 4. With all verdicts in, the queue is empty and serve() takes no further
  // snapshot, so the count has settled.
  EXPECT_EQ(snapshots, 2);
  EXPECT_NE(checker_thread.get_future().get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
