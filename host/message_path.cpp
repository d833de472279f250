#include "host/message_path.h"

#include "host/masked_text.h"
#include "host/message_reading.h"
#include "host/shown_output.h"
#include "protocol/request.h"
#include "session/cookie.h"
#include "session/session_store.h"

namespace zelkapp {

std::string reply_with_shown_text(const char* data, int len, std::string& shown,
                                  const catalogue_map& catalogue) {
  shown.clear();
  // A negative count or a missing buffer can only be a host fault; the
  // message is then empty.
  if (data == nullptr || len < 0) {
    data = "";
    len = 0;
  }
  const std::string text(data, static_cast<std::size_t>(len));
  const message_reading reading(text);
  const Json::Value* request = reading.request();

  const std::string id =
      request == nullptr ? std::string() : websocket_session::session_id_in(*request);
  websocket_session::session* w_session = nullptr;
  std::string new_id;
  websocket_session::get_or_create_session(id, w_session, new_id);

  shown = masked_request_text(text, reading.for_masking());
  std::string szRes;
  if (request == nullptr) return szRes;
  reply_values values;
  // Only the page learns the new identifier: standard output shows the reply
  // without it, and without its result.
  answer_parsed_request(*request, szRes, &values,
                        new_id.empty() ? std::string() : websocket_session::session_cookie(new_id),
                        catalogue);
  shown += masked_reply_text(values);
  return szRes;
}

std::string reply_and_show(const char* data, int len, std::FILE* out) {
  std::string shown;
  std::string reply;
  try {
    reply = reply_with_shown_text(data, len, shown);
  } catch (...) {
    // The request is shown even when its answer could not be made.
    write_shown(out, shown);
    throw;
  }
  write_shown(out, shown);
  return reply;
}

}  // namespace zelkapp
