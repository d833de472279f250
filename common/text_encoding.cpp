/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, with U+FFFD in place of
 * whatever is malformed. Both conversions from UTF-8 run through decode_utf8, which takes ASCII
 * itself, leaves the rest to read_utf8 and hands each code point to a lambda that appends it in
 * the output's form. The way back pairs the surrogates in its own loop and writes through
 * append_utf8. Only read_utf8 tells a caller that input was malformed, by its well_formed flag.
 */
#include "common/text_encoding.h"

namespace zelkapp {
namespace {

const char32_t replacement = 0xFFFD;

// Calls emit with each code point of the UTF-8 text, a malformed sequence as U+FFFD.
template <typename Emit>
void decode_utf8(const std::string& text, Emit emit) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      emit(lead);
      ++i;
      continue;
    }
    const utf8_step step = read_utf8(text.data() + i, n - i);
    emit(step.code_point);
    // read_utf8 takes at least one byte and at most the n - i it was given, so the loop moves on
    // and ends exactly at n.
    i += step.bytes;
  }
}

// Relies on c being neither a surrogate nor beyond U+10FFFF, which holds for what decode_utf8
// emits; there is no check here.
void append_utf16(wide_string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Leaves 20 bits, ten for each unit: U+1F600 becomes 0xF600, whose upper bits 0x3D give 0xD83D
    // and lower bits 0x200 give 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// A lead byte and the trail bytes that may follow it form one sequence; a byte that cannot
// continue it ends the sequence, which then counts as one U+FFFD, and is read again as the start
// of the next.
utf8_step read_utf8(const char* text, std::size_t size) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1, true};
  int trail = 0;
  char32_t c = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the next byte
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fall to the last branch, with
  // stray trail bytes and 0xF5 and above.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return {replacement, 1, false};
  }
  std::size_t j = 1;
  for (; trail > 0; --trail, ++j) {
    if (j == size) break;
    const unsigned char b = static_cast<unsigned char>(text[j]);
    // Leaves before b is counted: for F0 9F 98 22, j stays at 3, and the quotation mark is read by
    // the next call.
    if (b < low || b > high) break;
    c = (c << 6) | (b & 0x3F);
    // Only the first trail byte can have a narrowed range.
    low = 0x80, high = 0xBF;
  }
  if (trail != 0) return {replacement, j, false};
  return {c, j, true};
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string valid_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  decode_utf8(text, [&out](char32_t c) { append_utf8(out, c); });
  return out;
}

wide_string utf8_to_wide(const std::string& text) {
  wide_string out;
  // Enough for any input, as no sequence gives more units than it has bytes: four bytes make two
  // units, one bad byte makes one.
  out.reserve(text.size());
  decode_utf8(text, [&out](char32_t c) { append_utf16(out, c); });
  return out;
}

std::string wide_to_utf8(const wide_string& text) { return wide_to_utf8(text.data(), text.size()); }

std::string wide_to_utf8(const char16_t* text, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t u = text[i];
    // The bound is tested before text[i + 1] is read, so a high surrogate in the last place counts
    // as unpaired.
    if (is_high_surrogate(u) && i + 1 < size && is_low_surrogate(text[i + 1])) {
      append_utf8(out,
                  0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      append_utf8(out, replacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace zelkapp
