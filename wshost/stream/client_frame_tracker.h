// Job: follows the frames a client sends, spoils the close codes that Beast lets through and
// refuses a frame header whose length cannot be served.
// Owner: the stream layer of one connection (close_code_guard).
// Threads: that layer's; no lock.
#ifndef ZELKAPP_WSHOST_STREAM_CLIENT_FRAME_TRACKER_H_
#define ZELKAPP_WSHOST_STREAM_CLIENT_FRAME_TRACKER_H_

#include <cstddef>
#include <cstdint>

namespace zelkapp {
namespace wshost {

// Frames after the opening handshake: a header of 2 to 14 bytes, the payload
// masked with the header's key. A close code that no endpoint may send but
// Beast lets through (5000 and above) becomes 1005, which Beast refuses, so
// Beast itself answers with 1002. Bytes are settled in order; a frame header
// is settled only once it is whole, and a close frame's header only together
// with its two code bytes, so a code is never handed on half read.
//
// A data frame whose header takes its message past max_message, or any frame
// whose 64-bit length sets its top bit, is refused at its header: the page
// would otherwise be waited on for a payload it may never send. Nothing from
// that header on is settled, and refused() tells the close code to answer
// with.
class client_frame_tracker {
 public:
  // The code a close frame gets in place of one that may not be sent.
  static constexpr std::uint16_t spoiled_code = 1005;
  static constexpr std::uint64_t no_limit = ~std::uint64_t{0};

  explicit client_frame_tracker(std::uint64_t max_message = no_limit) : max_message_(max_message) {}

  // bytes[0, size) follow the bytes settled so far. Rewrites what must be
  // rewritten and returns how many of them are settled; the rest must be
  // offered again, with the bytes that come after them.
  std::size_t settle(unsigned char* bytes, std::size_t size);

  // 1009 (a message over max_message) or 1002 (the length's top bit) once a
  // header has been refused, else 0.
  std::uint16_t refused() const { return refused_; }

 private:
  const std::uint64_t max_message_;
  std::uint64_t payload_left_ = 0;  // of the frame whose header was settled last
  std::uint64_t message_ = 0;       // payload of the data frames of the message so far
  std::uint16_t refused_ = 0;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_STREAM_CLIENT_FRAME_TRACKER_H_
