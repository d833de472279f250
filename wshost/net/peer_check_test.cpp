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

const process_identity host_user{"S-1-5-21-1-2-3-1001", 1};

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
  const tcp::endpoint remote(boost::asio::ip::make_address("127.0.0.1"), 50211);
  const tcp::endpoint local(boost::asio::ip::make_address("127.0.0.1"), 8780);
  tcp::endpoint asked_remote, asked_local;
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

// A lookup that takes long (up to 0.2 s under Wine) holds up neither the thread that asks nor a
// second lookup.
TEST(peer_checker, looks_up_on_threads_of_its_own_and_several_at_once) {
  std::mutex lock;
  std::condition_variable changed;
  int waiting = 0;
  bool release = false;
  const owner_source slow = [&](const tcp::endpoint&, const tcp::endpoint&) {
    std::unique_lock<std::mutex> held(lock);
    ++waiting;
    changed.notify_all();
    changed.wait(held, [&] { return release; });
    return owner_of(outcome::found, host_user);
  };
  peer_checker checker(slow, host_user, 2);
  std::promise<std::thread::id> first, second;
  const tcp::endpoint end(boost::asio::ip::make_address("127.0.0.1"), 1);
  checker.check(end, end, [&](peer_verdict v) {
    EXPECT_TRUE(v.served) << v.reason;
    first.set_value(std::this_thread::get_id());
  });
  checker.check(end, end, [&](peer_verdict v) {
    EXPECT_TRUE(v.served) << v.reason;
    second.set_value(std::this_thread::get_id());
  });
  {
    // Both lookups run at once, while this thread goes on.
    std::unique_lock<std::mutex> held(lock);
    EXPECT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [&] { return waiting == 2; }));
    release = true;
    changed.notify_all();
  }
  std::future<std::thread::id> a = first.get_future(), b = second.get_future();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(a.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
