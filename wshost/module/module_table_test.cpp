// The host must refuse a module it cannot call safely, and accept the real one.
#include "wshost/module/module_table.h"

#include <gtest/gtest.h>

#include "host/callbacks.h"

namespace zelkapp {
namespace wshost {
namespace {

const char* ZELK_STDCALL open_one(const WebSocketServer*) { return "1"; }
int ZELK_STDCALL message_none(void*, const WebSocketServer*, void*, int, const char*, int) {
  return 0;
}
void ZELK_STDCALL close_none(void*, const WebSocketServer*) {}

// An empty answer means the table was accepted, so each refused table is recognised by a fragment
// of its reason.
TEST(check_callback_table, accepts_the_modules_table_and_explains_every_refusal) {
  EXPECT_EQ(check_callback_table(&module_callbacks), "");

  // Filled by position: size, a 0 word, a null on_idle_notice, then the three callbacks the host
  // calls.
  const callback_table good = {sizeof(callback_table), 0,         nullptr, open_one,
                               message_none,           close_none};
  EXPECT_EQ(check_callback_table(&good), "");  // on_idle_notice is never called

  // Every refused table below starts as a copy of the good one with one field spoiled, so no other
  // field can cause the refusal.
  callback_table other_size = good;
  // 16 bytes would be four words of the six-word layout, and the reason must quote the number
  // found.
  other_size.size = 16;
  EXPECT_NE(check_callback_table(&other_size).find("first word is 16"), std::string::npos);

  callback_table no_open = good;
  no_open.on_open = nullptr;
  EXPECT_NE(check_callback_table(&no_open).find("on_open"), std::string::npos);
  callback_table no_message = good;
  no_message.on_message = nullptr;
  EXPECT_NE(check_callback_table(&no_message).find("on_message"), std::string::npos);
  callback_table no_close = good;
  no_close.on_close = nullptr;
  EXPECT_NE(check_callback_table(&no_close).find("on_close"), std::string::npos);

  // No field can be read here, so the test asks only for some reason.
  EXPECT_NE(check_callback_table(nullptr), "");
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
