#include "host/connection_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace {

using testing::fake_connection;
using testing::module_under_test;

const std::string inserted =
    "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"insert\", \"ErrorCode\":\"0\", "
    "\"QUMASESSION\":\"\"}";
const std::string removed =
    "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"remove\", \"ErrorCode\":\"0\", "
    "\"QUMASESSION\":\"\"}";
const std::string unknown =
    "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"unknown\", \"ErrorCode\":\"0\", "
    "\"QUMASESSION\":\"\"}";

// Opens connections through the table and closes whatever is still open at
// the end, so the process-wide registry is empty between tests.
class notices : public ::testing::Test {
 protected:
  fake_connection& open() {
    connections_.push_back(std::make_unique<fake_connection>());
    module_under_test().on_open(connections_.back()->record());
    open_count_.push_back(1);
    return *connections_.back();
  }
  void open_again(size_t i) {
    module_under_test().on_open(connections_[i]->record());
    ++open_count_[i];
  }
  void close(size_t i) {
    module_under_test().on_close(nullptr, connections_[i]->record());
    --open_count_[i];
  }
  void TearDown() override {
    for (size_t i = 0; i < connections_.size(); ++i) {
      while (open_count_[i] > 0) close(i);
    }
  }
  std::vector<std::unique_ptr<fake_connection>> connections_;
  std::vector<int> open_count_;
};

TEST_F(notices, each_event_type_sends_its_fixed_text_with_code_zero) {
  struct type_case {
    int type;
    const std::string& text;
    int len;
  } cases[] = {
      {1, inserted, 86}, {2, removed, 86}, {0, unknown, 87}, {3, unknown, 87}, {-1, unknown, 87}};
  fake_connection& conn = open();
  for (const type_case& c : cases) {
    conn.clear();
    on_usbkey_change(12345, c.type);
    const auto sent = conn.sent();
    ASSERT_EQ(sent.size(), 1u) << c.type;
    EXPECT_EQ(sent[0].text, c.text);
    EXPECT_EQ(sent[0].len, c.len);
    EXPECT_EQ(sent[0].code, 0);
    EXPECT_TRUE(sent[0].terminated);
  }
}

TEST_F(notices, reach_open_connections_in_the_order_opened) {
  on_usbkey_change(0, 1);  // nobody is open: nothing to observe but no fault
  fake_connection& a = open();
  fake_connection& b = open();
  fake_connection& c = open();
  module_under_test().on_open(nullptr);  // ignored
  on_usbkey_change(0, 1);
  ASSERT_EQ(a.sent().size(), 1u);
  ASSERT_EQ(b.sent().size(), 1u);
  ASSERT_EQ(c.sent().size(), 1u);
  EXPECT_LT(a.sent()[0].sequence, b.sent()[0].sequence);
  EXPECT_LT(b.sent()[0].sequence, c.sent()[0].sequence);

  close(1);
  on_usbkey_change(0, 2);
  EXPECT_EQ(b.sent().size(), 1u) << "closed: no further notice";
  ASSERT_EQ(a.sent().size(), 2u);
  ASSERT_EQ(c.sent().size(), 2u);
  EXPECT_LT(a.sent()[1].sequence, c.sent()[1].sequence);
  EXPECT_EQ(a.sent()[1].text, removed);
  module_under_test().on_close(nullptr, b.record());  // no longer listed: changes nothing
  on_usbkey_change(0, 2);
  EXPECT_EQ(a.sent().size(), 3u);
}

TEST_F(notices, a_record_registered_twice_gets_one_notice_per_registration) {
  fake_connection& a = open();
  open_again(0);
  on_usbkey_change(0, 1);
  EXPECT_EQ(a.sent().size(), 2u);
  close(0);
  on_usbkey_change(0, 1);
  EXPECT_EQ(a.sent().size(), 3u);
}

TEST_F(notices, a_failing_send_does_not_stop_the_others) {
  fake_connection& a = open();
  fake_connection& b = open();
  a.set_send_result(-1);
  on_usbkey_change(0, 1);
  on_usbkey_change(0, 2);
  EXPECT_EQ(a.sent().size(), 2u) << "a connection whose send failed stays listed";
  EXPECT_EQ(b.sent().size(), 2u);
}

TEST_F(notices, connections_opened_or_closed_from_inside_send_are_sound) {
  fake_connection& a = open();
  fake_connection& b = open();
  fake_connection& c = open();
  fake_connection late;
  bool first = true;
  // The host closes b and opens another connection while a's notice is sent.
  a.set_on_send([&] {
    if (!first) return;
    first = false;
    close(1);
    module_under_test().on_open(late.record());
  });
  on_usbkey_change(0, 1);
  EXPECT_EQ(a.sent().size(), 1u);
  EXPECT_TRUE(b.sent().empty()) << "b was closed before its turn";
  EXPECT_EQ(c.sent().size(), 1u);
  EXPECT_TRUE(late.sent().empty()) << "opened after the event began";
  on_usbkey_change(0, 2);
  EXPECT_EQ(late.sent().size(), 1u);
  module_under_test().on_close(nullptr, late.record());
}

}  // namespace
}  // namespace zelkapp
