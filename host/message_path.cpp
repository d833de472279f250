#include "host/message_path.h"

#include "host/request_log.h"
#include "protocol/request.h"
#include "session/cookie.h"
#include "session/session_store.h"

namespace zelkapp {
namespace {

void write_text(std::FILE* out, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

std::string process_message(const char* data, int len, std::FILE* out) {
  std::string szRes;
  // A negative count or a missing buffer can only be a host fault; the
  // message is then empty.
  if (data == nullptr || len < 0) {
    data = "";
    len = 0;
  }
  const std::string id = websocket_session::read_session_id(data, len);
  websocket_session::session* w_session = nullptr;
  std::string new_id;
  websocket_session::get_or_create_session(id, w_session, new_id);

  write_text(out, request_log_text(data, static_cast<std::size_t>(len)));
  reply_values shown;
  handle_request(data, len, w_session, szRes, &shown);
  // Standard output shows the reply without its result; only the page learns
  // the new identifier.
  if (!szRes.empty()) write_text(out, reply_log_text(shown));
  std::fflush(out);
  if (!new_id.empty()) websocket_session::attach_session_cookie(szRes, new_id);
  return szRes;
}

}  // namespace zelkapp
