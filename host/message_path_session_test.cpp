// The session store as the message path uses it: one message through the
// path on the process-wide store with its clock set. Linked module only: the
// DLL's store is out of the test's reach.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "host/message_path.h"
#include "session/session_store.h"

namespace websocket_session {
namespace {

// One message through the message path, on the process-wide store with its
// clock set: standard output shows the reply as written, the page gets the cookie.
class message_with_session : public ::testing::Test {
 protected:
  static constexpr time_value when = 4102444800;  // far from any real session
  message_with_session() { session_manager::instance().clock().set(when); }
  ~message_with_session() override { session_manager::instance().clock().reset(); }

  std::string process(const std::string& message, std::string& shown) {
    const char* const path = "message_with_session_out.txt";
    std::FILE* out = std::fopen(path, "w+b");
    if (out == nullptr) throw std::runtime_error("cannot open the output file");
    const std::string sent =
        zelkapp::reply_and_show(message.data(), static_cast<int>(message.size()), out);
    std::rewind(out);
    char buffer[512];
    shown.clear();
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
      shown.append(buffer, n);
    std::fclose(out);
    std::remove(path);
    return sent;
  }
};

TEST_F(message_with_session, a_new_session_reaches_the_page_but_not_standard_output) {
  std::string shown;
  const std::string sent = process("{\"call_cmd_id\":\"a\"}", shown);
  const std::string reply = "{\n   \"call_cmd_id\" : \"a\",\n   \"retVal\" : \"\"\n}\n";
  EXPECT_EQ(shown,
            "{\"call_cmd_id\":\"a\"}{\n   \"call_cmd_id\" : \"a\",\n   \"retVal\" : \"*** 0 "
            "bytes\"\n}\n");
  EXPECT_EQ(sent,
            "{\n   \"call_cmd_id\" : \"a\",\n   \"retVal\" : \"\",\n"
            "   \"set-cookie\" : \"websocketsession=4102444800\"\n}\n");

  session_manager::instance().clock().advance(10);
  EXPECT_EQ(process("{\"call_cmd_id\":\"a\",\"cookie\":\"websocketsession=4102444800\"}", shown),
            reply);
  const session* renewed = session_manager::instance().find("4102444800");
  ASSERT_NE(renewed, nullptr);
  EXPECT_EQ(renewed->expire_time, when + 10 + session_lifetime);
}

TEST_F(message_with_session, a_message_that_is_not_json_makes_a_session_and_is_sent_empty) {
  session_manager::instance().clock().advance(100);
  std::string shown;
  EXPECT_EQ(process("not json", shown), "");
  const session* made = session_manager::instance().find(std::to_string(when + 100));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->expire_time, when + 100 + session_lifetime);
}

}  // namespace
}  // namespace websocket_session
