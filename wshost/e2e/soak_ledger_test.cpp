// The soak's notice check: a page that missed a notice owed to it, heard one
// twice or heard one from before it was open is caught; one that heard a run
// of what every page heard, holding what it was owed, passes.
#include "wshost/e2e/soak_ledger.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace e2e {
namespace {

using zelkapp::testing::case_name;

constexpr key_kind i = key_kind::insert, r = key_kind::remove, u = key_kind::unknown;

// What every page heard: #0 to #11.
const notice_order every_page = {i, r, r, u, i, i, r, u, u, i, r, i};

// Before it connected #0 and #1 had reached everyone; by its first reply 4
// events had fired; before its fence #0 to #7 had reached everyone; by the
// fence's reply 10 had fired. So it is owed #4 to #7, and may have heard from
// #2 on and up to #9.
connection_window window_hearing(notice_order heard) {
  connection_window w;
  w.done_before_connect = 2;
  w.fired_at_registration = 4;
  w.done_before_fence = 8;
  w.fired_at_fence_reply = 10;
  w.heard = std::move(heard);
  return w;
}

struct window_case {
  const char* name;
  notice_order heard;
  bool passes;
};

const window_case window_cases[] = {
    {"just what was owed", {i, i, r, u}, true},
    {"from the first it could hear", {r, u, i, i, r, u}, true},
    {"to the last that had fired", {i, i, r, u, u, i}, true},
    {"the first owed missing", {i, r, u}, false},
    {"one in the middle missing", {i, i, u}, false},
    {"the last owed missing", {i, i, r}, false},
    {"one twice", {i, i, r, r, u}, false},
    {"one from before it connected", {i, r, r, u, i, i, r, u}, false},
    {"one that had not fired", {i, i, r, u, u, i, r}, false},
    {"nothing", {}, false},
};

class soak_window : public ::testing::TestWithParam<window_case> {};

TEST_P(soak_window, takes_only_one_run_of_what_every_page_heard_holding_what_was_owed) {
  const window_case& c = GetParam();
  const std::string wrong = check_window(window_hearing(c.heard), every_page);
  if (c.passes) {
    EXPECT_EQ(wrong, "");
  } else {
    EXPECT_NE(wrong.find("no run of the 8 from #2"), std::string::npos) << wrong;
  }
}

INSTANTIATE_TEST_SUITE_P(cases, soak_window, ::testing::ValuesIn(window_cases),
                         case_name<window_case>);

TEST(soak_window, owes_nothing_when_the_events_came_before_it_was_registered) {
  connection_window w = window_hearing({});
  w.fired_at_registration = 8;
  EXPECT_EQ(notices_due(w), 0);
  EXPECT_EQ(check_window(w, every_page), "");
  w.heard = {u, u, i};
  EXPECT_EQ(check_window(w, every_page), "");
  w.heard = {i, i, i};
  EXPECT_NE(check_window(w, every_page), "");
}

struct done_case {
  const char* name;
  std::vector<notice_order> heard;  // per listener
  long done;
};

const done_case done_cases[] = {
    {"no listener", {}, 0},
    {"nothing heard", {{}, {}}, 0},
    {"the last one may be under way", {{i, r, i}}, 2},
    {"the listener that heard most counts", {{i}, {i, u, r}}, 2},
};

class soak_ledger : public ::testing::TestWithParam<done_case> {};

TEST_P(soak_ledger, counts_as_done_what_a_listener_heard_before_its_last) {
  const done_case& c = GetParam();
  notice_ledger ledger;
  for (const notice_order& heard : c.heard) {
    const int l = ledger.add_listener();
    for (key_kind k : heard) ledger.listener_heard(l, k);
  }
  EXPECT_EQ(ledger.done(), c.done);
}

INSTANTIATE_TEST_SUITE_P(cases, soak_ledger, ::testing::ValuesIn(done_cases), case_name<done_case>);

TEST(soak_notices, are_known_by_their_exact_text) {
  for (key_kind k : {i, r, u}) {
    key_kind found = key_kind::insert;
    EXPECT_TRUE(notice_kind(notice_text(k), found));
    EXPECT_EQ(found, k);
  }
  key_kind ignored;
  EXPECT_FALSE(notice_kind("{\"call_cmd_id\":\"onUsbkeyChange\"}", ignored));
  EXPECT_FALSE(notice_kind(notice_text(i) + " ", ignored));
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
