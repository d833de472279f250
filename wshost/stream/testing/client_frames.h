// Job: client frames laid out byte by byte, for tests that must send what a well-behaved library
// would not (close codes that may not be sent, frames cut anywhere): the end-to-end raw client and
// the unit tests of the host's frame tracking.
// Owner: none; plain functions.
// Threads: any; no state.
#ifndef ZELKAPP_WSHOST_STREAM_TESTING_CLIENT_FRAMES_H_
#define ZELKAPP_WSHOST_STREAM_TESTING_CLIENT_FRAMES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelkapp {
namespace e2e {

using mask_key = std::array<unsigned char, 4>;

constexpr mask_key default_key = {0x37, 0xfa, 0x21, 0x3d};

// The header's size for a masked frame with this much payload.
inline std::size_t masked_header_size(std::size_t payload) {
  return 2 + (payload < 126 ? 0 : payload <= 0xffff ? 2 : 8) + 4;
}

// One final client frame: opcode (1 text, 8 close, 9 ping), masked with key,
// in the shortest length form for the payload.
inline std::string masked_frame(int opcode, const std::string& payload,
                                mask_key key = default_key) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xff);
  }
  for (unsigned char k : key) f += static_cast<char>(k);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]);
  }
  return f;
}

// A masked frame's header alone: first (FIN, opcode) and a declared payload
// length in its shortest form, whatever the payload that follows (if any).
inline std::string masked_header(unsigned char first, std::uint64_t declared,
                                 mask_key key = default_key) {
  std::string h(1, static_cast<char>(first));
  const int bytes = declared < 126 ? 0 : declared <= 0xffff ? 2 : 8;
  h += static_cast<char>(0x80 | (bytes == 0 ? declared : bytes == 2 ? 126 : 127));
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    h += static_cast<char>((declared >> shift) & 0xff);
  for (unsigned char k : key) h += static_cast<char>(k);
  return h;
}

// A close frame's payload: the code, big-endian, then the reason.
inline std::string close_payload(std::uint16_t code, const std::string& reason = "") {
  std::string p;
  p += static_cast<char>(code >> 8);
  p += static_cast<char>(code & 0xff);
  return p + reason;
}

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_STREAM_TESTING_CLIENT_FRAMES_H_
