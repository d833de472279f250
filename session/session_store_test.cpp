// The session store on a clock that the tests set: renewal, creation, the
// expiry and purge rules, the session cookie in the reply, the store's bound
// over a long run and its use from many threads at once; and the calendar
// clock that the store reads when no test sets it.
#include "session/session_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/testing/case_name.h"

namespace websocket_session {
namespace {

const time_value t0 = 1700000000;

using zelkapp::testing::case_name;

void store_record(session_manager& store, const std::string& id, time_value expire_time) {
  std::unique_ptr<session> record(new session());
  record->expire_time = expire_time;
  store.insert(id, std::move(record));
}

struct step_case {
  const char* name;
  std::vector<std::pair<std::string, time_value>> stored;  // identifier, expiry - now
  std::string presented;
  bool creates;
  std::vector<std::string> kept;  // of the stored identifiers, those left afterwards
};

const step_case step_cases[] = {
    {"no identifier creates", {}, "", true, {}},
    {"a live identifier is renewed", {{"100", 300}}, "100", false, {"100"}},
    {"expiry equal to now is live", {{"100", 0}}, "100", false, {"100"}},
    {"one second past expiry creates and the expired record stays",
     {{"100", -1}},
     "100",
     true,
     {"100"}},
    {"the purge keeps a record expired 60 seconds ago and removes one expired 61",
     {{"100", -1}, {"200", -60}, {"300", -61}, {"400", 5000}},
     "100",
     true,
     {"100", "200", "400"}},
    {"an unknown identifier creates and purges",
     {{"200", -60}, {"300", -61}},
     "999",
     true,
     {"200"}},
    {"no identifier purges too", {{"300", -61}, {"400", 0}}, "", true, {"400"}},
    {"the identifier is matched exactly", {{"100", 300}}, "100 ", true, {"100"}},
};

class session_step : public ::testing::TestWithParam<step_case> {
 protected:
  session_step() { store.clock().set(t0); }
  session_manager store;
};

TEST_P(session_step, renews_a_live_session_or_creates_one) {
  const step_case& c = GetParam();
  for (const auto& r : c.stored) store_record(store, r.first, t0 + r.second);

  session* w_session = nullptr;
  std::string new_id = "stale";
  get_or_create_session(store, c.presented, w_session, new_id);

  ASSERT_NE(w_session, nullptr);
  EXPECT_EQ(w_session->expire_time, t0 + session_lifetime);
  if (c.creates) {
    EXPECT_EQ(new_id, "1700000000");
    EXPECT_EQ(store.find(new_id), w_session);
  } else {
    EXPECT_EQ(new_id, "");
    EXPECT_EQ(store.find(c.presented), w_session);
  }
  for (const auto& r : c.stored) {
    const bool kept = std::find(c.kept.begin(), c.kept.end(), r.first) != c.kept.end();
    EXPECT_EQ(store.find(r.first) != nullptr, kept) << r.first;
  }
  EXPECT_EQ(store.size(), c.kept.size() + (c.creates ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(cases, session_step, ::testing::ValuesIn(step_cases),
                         case_name<step_case>);

class session_store : public ::testing::Test {
 protected:
  session_store() { store.clock().set(t0); }
  session_manager store;
};

TEST_F(session_store, two_creations_in_one_second_share_an_identifier) {
  session* first = nullptr;
  session* second = nullptr;
  std::string first_id, second_id;
  get_or_create_session(store, "", first, first_id);
  get_or_create_session(store, "", second, second_id);
  EXPECT_EQ(first_id, "1700000000");
  EXPECT_EQ(second_id, first_id);
  EXPECT_NE(second, first);
  EXPECT_EQ(store.find(first_id), second) << "the second record replaces the first";
  EXPECT_EQ(store.size(), 1u);
}

TEST_F(session_store, a_renewed_session_lives_another_lifetime_from_the_renewal) {
  session* w_session = nullptr;
  std::string id, new_id;
  get_or_create_session(store, "", w_session, id);
  store.clock().advance(session_lifetime);  // the last second of its life
  get_or_create_session(store, id, w_session, new_id);
  EXPECT_EQ(new_id, "");
  store.clock().advance(session_lifetime);
  get_or_create_session(store, id, w_session, new_id);
  EXPECT_EQ(new_id, "") << "renewed again at its new expiry";
  store.clock().advance(session_lifetime + 1);
  get_or_create_session(store, id, w_session, new_id);
  EXPECT_EQ(new_id, std::to_string(t0 + 3 * session_lifetime + 1));
}

TEST_F(session_store, purges_on_creation_at_most_once_a_second) {
  session* w_session = nullptr;
  std::string new_id;
  get_or_create_session(store, "", w_session, new_id);  // purges the empty store
  store_record(store, "old", t0 - purge_grace - 1);
  get_or_create_session(store, "", w_session, new_id);
  EXPECT_NE(store.find("old"), nullptr) << "a second purge in the same second";
  store.clock().advance(1);
  get_or_create_session(store, "", w_session, new_id);
  EXPECT_EQ(store.find("old"), nullptr);
}

TEST_F(session_store, presenting_an_expired_identifier_always_purges) {
  session* w_session = nullptr;
  std::string new_id;
  get_or_create_session(store, "", w_session, new_id);  // purges in this second
  store_record(store, "old", t0 - purge_grace - 1);
  store_record(store, "expired", t0 - 1);
  get_or_create_session(store, "expired", w_session, new_id);
  EXPECT_EQ(store.find("old"), nullptr);
  EXPECT_NE(store.find("expired"), nullptr);
}

// Pages that never send a cookie make a session every second. Over a day the
// store must hold no more than the sessions of the last lifetime and grace
// period, plus the one page that keeps its session alive all day.
TEST_F(session_store, stays_bounded_over_a_day_of_pages_without_cookies) {
  session* w_session = nullptr;
  std::string kept_id, new_id;
  get_or_create_session(store, "", w_session, kept_id);
  const std::size_t bound = session_lifetime + purge_grace + 1 + 1;
  std::size_t largest = 0;
  for (time_value second = 1; second <= 24 * 60 * 60; ++second) {
    store.clock().advance(1);
    for (int page = 0; page < 3; ++page) get_or_create_session(store, "", w_session, new_id);
    if (second % 600 == 0) {
      get_or_create_session(store, kept_id, w_session, new_id);
      ASSERT_EQ(new_id, "") << "the kept session was lost at second " << second;
    }
    if (store.size() > largest) largest = store.size();
  }
  EXPECT_LE(largest, bound);
  EXPECT_EQ(store.size(), bound) << "sessions within their lifetime and grace stay";
}

struct cookie_case {
  const char* name;
  std::string reply;
  std::string sent;
};

std::string styled(const std::string& members) { return "{\n" + members + "}\n"; }

const cookie_case cookie_cases[] = {
    {"a reply gains the cookie as its last member",
     styled("   \"call_cmd_id\" : \"a\",\n   \"retVal\" : \"x\"\n"),
     styled("   \"call_cmd_id\" : \"a\",\n   \"retVal\" : \"x\",\n"
            "   \"set-cookie\" : \"websocketsession=1700000000\"\n")},
    {"a cookie already there is replaced",
     styled("   \"call_cmd_id\" : \"a\",\n   \"set-cookie\" : \"websocketsession=5\"\n"),
     styled("   \"call_cmd_id\" : \"a\",\n   \"set-cookie\" : \"websocketsession=1700000000\"\n")},
    {"escapes and bytes above 0x7F stay as they were",
     styled("   \"call_cmd_id\" : \"\\u0001\\\"\\\\\\t\xc3\xa9\xe2\x82\xac\",\n"
            "   \"retVal\" : \"\\u0000\"\n"),
     styled("   \"call_cmd_id\" : \"\\u0001\\\"\\\\\\t\xc3\xa9\xe2\x82\xac\",\n"
            "   \"retVal\" : \"\\u0000\",\n"
            "   \"set-cookie\" : \"websocketsession=1700000000\"\n")},
    {"an empty object", "{}\n", styled("   \"set-cookie\" : \"websocketsession=1700000000\"\n")},
    {"an empty reply stays empty", "", ""},
    {"text that is not JSON stays", "not json", "not json"},
    {"a reply that is not an object stays", "[ 1, 2 ]\n", "[ 1, 2 ]\n"},
};

class session_cookie_reply : public ::testing::TestWithParam<cookie_case> {};

TEST_P(session_cookie_reply, carries_the_new_identifier) {
  std::string reply = GetParam().reply;
  attach_session_cookie(reply, "1700000000");
  EXPECT_EQ(reply, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(cases, session_cookie_reply, ::testing::ValuesIn(cookie_cases),
                         case_name<cookie_case>);

// Many threads create and renew sessions while the clock moves on; records
// expire and are purged meanwhile. Each thread keeps one session alive, which
// must never be lost or answered with a new cookie.
TEST_F(session_store, stays_consistent_under_many_threads) {
  const int thread_count = 8;
  const int rounds = 2000;
  // Expired beyond the grace period: the first creation's purge removes them.
  for (int k = 0; k < 200; ++k) store_record(store, "old" + std::to_string(k), t0 - 61 - k);
  // Live at first; renewed when presented in time, else expired and purged.
  for (int k = 0; k < 200; ++k) store_record(store, "soon" + std::to_string(k), t0 + k % 40);

  std::vector<std::string> failures(thread_count);
  std::vector<std::string> kept(thread_count);
  std::atomic<long> creations{0}, renewals{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      session* w_session = nullptr;
      std::string new_id;
      get_or_create_session(store, "", w_session, kept[t]);
      for (int i = 0; i < rounds; ++i) {
        const time_value now = store.clock().now();
        std::string presented;
        switch (i % 4) {
          case 0:
            presented = kept[t];
            break;
          case 1:
            presented = "";
            break;
          case 2:
            presented = "soon" + std::to_string((i * 7 + t) % 200);
            break;
          case 3:
            presented = "old" + std::to_string((i + t) % 200);
            break;
        }
        get_or_create_session(store, presented, w_session, new_id);
        if (w_session == nullptr) failures[t] = "no record";
        if (new_id.empty()) {
          ++renewals;
        } else {
          ++creations;
          const time_value made = std::stoll(new_id);
          if (made < now || made > store.clock().now()) failures[t] = "identifier " + new_id;
        }
        if (i % 4 == 0 && !new_id.empty())
          failures[t] = "kept session lost at round " + std::to_string(i);
        if (i % 4 == 3 && new_id.empty()) failures[t] = "an expired session was renewed";
        if (i % 50 == 49) store.clock().advance(1);
      }
    });
  }
  for (auto& th : threads) th.join();

  const time_value end = store.clock().now();
  ASSERT_LT(end - t0, session_lifetime) << "the kept sessions could have expired";
  for (int t = 0; t < thread_count; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    const session* record = store.find(kept[t]);
    ASSERT_NE(record, nullptr) << "thread " << t;
    EXPECT_GT(record->expire_time, end);
  }
  EXPECT_EQ(creations + renewals, thread_count * rounds);
  for (int k = 0; k < 200; ++k) EXPECT_EQ(store.find("old" + std::to_string(k)), nullptr) << k;
  // Only identifiers made during the run and the "soon" records can be left.
  EXPECT_LE(store.size(), static_cast<std::size_t>(end - t0 + 1 + 200));
}

// The store's own clock gives the C runtime's calendar second, and a set clock
// gives it back once reset.
TEST(session_clock, reads_the_calendar_second_unless_set) {
  session_clock clock;
  for (int round = 0; round < 2; ++round) {
    const time_value before = static_cast<time_value>(std::time(nullptr));
    const time_value now = clock.now();
    const time_value after = static_cast<time_value>(std::time(nullptr));
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    clock.set(t0);
    EXPECT_EQ(clock.now(), t0);
    clock.reset();
  }
}

}  // namespace
}  // namespace websocket_session
