#include "host/message_path.h"

#include "host/request_log.h"
#include "protocol/request.h"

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
  write_text(out, request_log_text(data, static_cast<std::size_t>(len)));
  handle_request(data, len, nullptr, szRes);
  write_text(out, szRes);
  std::fflush(out);
  return szRes;
}

}  // namespace zelkapp
