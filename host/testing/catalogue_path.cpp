// The message path of the linked module, answered from a test's own catalogue.
#include <string>

#include "bridge/func_catalogue.h"
#include "host/message_path.h"
#include "host/testing/module_under_test.h"

namespace zelkapp {
namespace testing {

int on_message_with(const catalogue_map& catalogue, const WebSocketServer* conn, int code,
                    const std::string& message) {
  std::string shown;
  const std::string reply =
      reply_with_shown_text(message.data(), static_cast<int>(message.size()), shown, catalogue);
  return send_function_of(conn)(conn, code, reply.c_str(), static_cast<int>(reply.size()));
}

std::string page_receives_new_session(const catalogue_map& catalogue, const std::string& message) {
  std::string shown;
  return without_new_session_cookie(
      reply_with_shown_text(message.data(), static_cast<int>(message.size()), shown, catalogue));
}

}  // namespace testing
}  // namespace zelkapp
