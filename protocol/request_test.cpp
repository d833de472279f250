#include "protocol/request.h"

#include <gtest/gtest.h>

namespace zelkapp {
namespace {

TEST(handle_request, leaves_the_reply_untouched_when_the_text_does_not_parse) {
  for (const std::string& message : {std::string(), std::string("{"), std::string(1001, '[')}) {
    std::string reply = "before";
    EXPECT_EQ(handle_request(message.data(), static_cast<int>(message.size()), nullptr, reply), 0);
    EXPECT_EQ(reply, "before");
  }
}

TEST(handle_request, replaces_the_reply_when_it_parses) {
  std::string reply = "before";
  const std::string message = "{\"call_cmd_id\":\"7\"}";
  EXPECT_EQ(handle_request(message.data(), static_cast<int>(message.size()), nullptr, reply), 0);
  EXPECT_EQ(reply, "{\n   \"call_cmd_id\" : \"7\",\n   \"retVal\" : \"\"\n}\n");
}

}  // namespace
}  // namespace zelkapp
