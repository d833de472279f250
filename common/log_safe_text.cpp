/*
 * Copies text in runs and breaks a run only where something must be escaped. Printable ASCII is
 * passed without decoding; other bytes go through read_utf8, which tells a whole character from a
 * malformed sequence. Controls are then escaped by code point, malformed sequences byte by byte.
 */
#include "common/log_safe_text.h"

#include <cstddef>

#include "common/text_encoding.h"

namespace zelkapp {
namespace {

const char hex_digits[] = "0123456789abcdef";

// The code points that move a terminal's cursor, begin its escape sequences
// or end a line.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
  }
  out += "\\u";
  // Four digits are enough, as the highest code point is_control accepts is U+2029; 0x1B gives
  // 001b.
  for (int shift = 12; shift >= 0; shift -= 4) out += hex_digits[(c >> shift) & 0xF];
}

void append_escaped_bytes(std::string& out, std::string_view bytes) {
  for (const char b : bytes) {
    const unsigned char u = static_cast<unsigned char>(b);
    out += "\\x";
    out += hex_digits[u >> 4];
    out += hex_digits[u & 0xF];
  }
}

}  // namespace

void append_log_safe(std::string& out, std::string_view text, line_feeds feeds) {
  const std::size_t n = text.size();
  std::size_t run = 0;  // where the bytes copied as they are begin
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if ((b >= 0x20 && b < 0x7F) || (b == '\n' && feeds == line_feeds::kept)) {
      ++i;
      continue;
    }
    // DEL and escaped line feeds come here too. The loop moves on by step.bytes, so it relies on
    // that being at least 1.
    const utf8_step step = read_utf8(text.data() + i, n - i);
    if (step.well_formed && !is_control(step.code_point)) {
      i += step.bytes;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (step.well_formed) {
      append_escaped(out, step.code_point);
    } else {
      append_escaped_bytes(out, text.substr(i, step.bytes));
    }
    i += step.bytes;
    run = i;
  }
  out.append(text.data() + run, n - run);
}

std::string log_safe_text(std::string_view text, line_feeds feeds) {
  std::string out;
  out.reserve(text.size());
  append_log_safe(out, text, feeds);
  return out;
}

}  // namespace zelkapp
