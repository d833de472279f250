// Any bytes a page can send go through the whole message path: the session
// step, the request shown on standard output, the handler and the cookie.
// Whatever comes in, exactly one reply text comes out, it is valid UTF-8, and
// nothing crashes. The path reads each message once; the steps taken one by
// one, each reading the message itself, must give the same reply and the same
// shown text. The store's clock stands still, so both make the same session.
// The shown text is one line for the request and the reply's four, valid
// UTF-8, with no control character but those line feeds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/text_encoding.h"
#include "host/masked_text.h"
#include "host/message_path.h"
#include "host/shown_output.h"
#include "protocol/request.h"
#include "session/cookie.h"
#include "session/session_store.h"

namespace {

// A byte or a character of UTF-8 text that a terminal could take for a
// control, other than a line feed.
bool holds_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((b < 0x20 && b != '\n') || b == 0x7f || (b == 0xc2 && next >= 0x80 && next <= 0x9f) ||
        text.compare(i, 3, "\xe2\x80\xa8") == 0 || text.compare(i, 3, "\xe2\x80\xa9") == 0) {
      return true;
    }
  }
  return false;
}

std::string reply_step_by_step(const char* data, int len, std::string& shown) {
  namespace ws = websocket_session;
  const std::string id = ws::read_session_id(data, len);
  ws::session* w_session = nullptr;
  std::string new_id;
  ws::get_or_create_session(id, w_session, new_id);
  const std::string text(data, static_cast<std::size_t>(len));
  Json::Value root;
  shown =
      zelkapp::masked_request_text(text, zelkapp::read_for_masking(text, root) ? &root : nullptr);
  std::string reply;
  zelkapp::reply_values values;
  zelkapp::handle_request(data, len, w_session, reply, &values);
  if (!reply.empty()) shown += zelkapp::masked_reply_text(values);
  if (!new_id.empty()) ws::attach_session_cookie(reply, new_id);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  static const bool clock_set =
      (websocket_session::session_manager::instance().clock().set(1700000000), true);
  (void)clock_set;
  if (size > 1 << 20) return 0;
  const char* data = reinterpret_cast<const char*>(bytes);
  const int len = static_cast<int>(size);
  std::string shown;
  const std::string reply = zelkapp::reply_with_shown_text(data, len, shown);
  zelkapp::write_shown(sink, shown);
  // A reply is either empty or one styled object ending in a line feed.
  if (!reply.empty() && (reply.front() != '{' || reply.back() != '\n')) __builtin_trap();
  // Whatever bytes came in, the page gets valid UTF-8.
  if (zelkapp::valid_utf8(reply) != reply) __builtin_trap();
  if (zelkapp::valid_utf8(shown) != shown || holds_control(shown)) __builtin_trap();
  const auto line_feeds = std::count(shown.begin(), shown.end(), '\n');
  if (line_feeds != (reply.empty() ? 0 : 4)) __builtin_trap();
  std::string step_shown;
  if (reply_step_by_step(data, len, step_shown) != reply || step_shown != shown) __builtin_trap();
  return 0;
}
