#include "wshost/stream/text_frame.h"

#include <cstring>

#include "common/mutex.h"
#include "common/no_destructor.h"

namespace zelkapp {
namespace wshost {

namespace {

// FIN and the text opcode.
constexpr unsigned char final_text = 0x81;
// Texts longer than this are not kept: a reply is seldom sent twice, and a
// large one would stay in memory until the thread's next send.
constexpr std::size_t longest_kept = 4096;

std::size_t header_size(std::size_t len) {
  if (len < 126) return 2;
  if (len <= 0xFFFF) return 4;
  return 10;
}

}  // namespace

frame_bytes text_frame(const char* text, std::size_t len) {
  const std::size_t head = header_size(len);
  std::string frame(head + len, '\0');
  frame[0] = static_cast<char>(final_text);
  if (head == 2) {
    frame[1] = static_cast<char>(len);
  } else {
    // The length in network byte order, in 2 or 8 bytes after the marker.
    frame[1] = static_cast<char>(head == 4 ? 126 : 127);
    const std::size_t bytes = head - 2;
    unsigned long long n = len;
    for (std::size_t i = 0; i < bytes; ++i) {
      frame[head - 1 - i] = static_cast<char>(n & 0xFF);
      n >>= 8;
    }
  }
  if (len > 0) std::memcpy(&frame[head], text, len);
  return std::make_shared<const std::string>(std::move(frame));
}

namespace {

struct kept_frame {
  mutex lock;
  frame_bytes last ZELK_GUARDED_BY(lock);
};

kept_frame& kept() {
  static no_destructor<kept_frame> frame;
  return *frame;
}

bool holds(const frame_bytes& frame, const char* text, std::size_t len) {
  return frame && frame->size() == header_size(len) + len &&
         std::memcmp(frame->data() + header_size(len), text, len) == 0;
}

}  // namespace

frame_bytes shared_text_frame(const char* text, std::size_t len) {
  if (len > longest_kept) return text_frame(text, len);
  kept_frame& k = kept();
  {
    mutex_lock lk(k.lock);
    if (holds(k.last, text, len)) return k.last;
  }
  frame_bytes fresh = text_frame(text, len);
  mutex_lock lk(k.lock);
  k.last = fresh;
  return fresh;
}

}  // namespace wshost
}  // namespace zelkapp
