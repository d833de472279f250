#include "wshost/stream/client_frame_tracker.h"

#include <algorithm>

namespace zelkapp {
namespace wshost {

namespace {

constexpr unsigned continuation_opcode = 0x0;
constexpr unsigned binary_opcode = 0x2;
constexpr unsigned close_opcode = 0x8;
// Control frames (opcode 8 and up) carry at most this much; Beast refuses a
// longer one at its header.
constexpr std::uint64_t longest_control_payload = 125;
constexpr std::uint64_t length_top_bit = std::uint64_t{1} << 63;
constexpr std::uint16_t protocol_error_code = 1002;
constexpr std::uint16_t too_big_code = 1009;
// Codes from here on may not be sent; Beast accepts them all the same.
constexpr std::uint16_t first_unsendable_code = 5000;

struct frame_header {
  std::size_t size = 0;  // 0: not whole yet
  unsigned opcode = 0;
  std::uint64_t payload = 0;
  const unsigned char* key = nullptr;  // null when unmasked
};

frame_header read_header(const unsigned char* p, std::size_t n) {
  frame_header h;
  if (n < 2) return h;
  const unsigned length7 = p[1] & 0x7f;
  const std::size_t extra = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  const bool masked = (p[1] & 0x80) != 0;
  const std::size_t size = 2 + extra + (masked ? 4 : 0);
  if (n < size) return h;
  h.size = size;
  h.opcode = p[0] & 0x0f;
  h.payload = length7;
  if (extra > 0) {
    h.payload = 0;
    for (std::size_t i = 0; i < extra; ++i) h.payload = h.payload << 8 | p[2 + i];
  }
  if (masked) h.key = p + 2 + extra;
  return h;
}

unsigned char key_byte(const frame_header& h, std::size_t i) { return h.key ? h.key[i] : 0; }

}  // namespace

std::size_t client_frame_tracker::settle(unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  for (;;) {
    if (refused_ != 0) return done;
    if (payload_left_ > 0) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, size - done));
      done += take;
      payload_left_ -= take;
      if (payload_left_ > 0) return done;
    }
    unsigned char* frame = bytes + done;
    const frame_header h = read_header(frame, size - done);
    if (h.size == 0) return done;
    if (h.payload & length_top_bit) {
      refused_ = protocol_error_code;
      return done;
    }
    if (h.opcode <= binary_opcode) {  // a data frame: Beast refuses opcodes 3 to 7
      if (h.opcode != continuation_opcode) message_ = 0;
      if (h.payload > max_message_ - message_) {
        refused_ = too_big_code;
        return done;
      }
      message_ += h.payload;
    }
    if (h.opcode == close_opcode && h.payload >= 2 && h.payload <= longest_control_payload) {
      if (size - done < h.size + 2) return done;
      unsigned char* code = frame + h.size;
      const unsigned high = code[0] ^ key_byte(h, 0);
      const unsigned low = code[1] ^ key_byte(h, 1);
      if ((high << 8 | low) >= first_unsendable_code) {
        code[0] = static_cast<unsigned char>((spoiled_code >> 8) ^ key_byte(h, 0));
        code[1] = static_cast<unsigned char>((spoiled_code & 0xff) ^ key_byte(h, 1));
      }
    }
    done += h.size;
    payload_left_ = h.payload;
  }
}

}  // namespace wshost
}  // namespace zelkapp
