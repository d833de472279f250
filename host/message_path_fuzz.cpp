// Any bytes a page can send go through the whole message path: the session
// step, the request shown on standard output, the handler and the cookie.
// Whatever comes in, exactly one reply text comes out, it is valid UTF-8, and
// nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/text_encoding.h"
#include "host/message_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (size > 1 << 20) return 0;
  const std::string reply =
      zelkapp::process_message(reinterpret_cast<const char*>(data), static_cast<int>(size), sink);
  // A reply is either empty or one styled object ending in a line feed.
  if (!reply.empty() && (reply.front() != '{' || reply.back() != '\n')) __builtin_trap();
  // Whatever bytes came in, the page gets valid UTF-8.
  if (zelkapp::valid_utf8(reply) != reply) __builtin_trap();
  return 0;
}
