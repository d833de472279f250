// The portable build's stand-in for the Windows conversions: the ANSI code page
// is Windows-1252, malformed UTF-8 becomes U+FFFD, and a character the code
// page lacks becomes '?', its default character.
#include <cstdint>
#include <vector>

#include "protocol/text_encoding.h"

namespace zelkapp {
namespace {

// Code points of the bytes 0x80 to 0x9F; 0 where the code page keeps the byte's
// own value (the five bytes it leaves undefined).
const char16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t ansi_byte_to_code_point(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F && cp1252_high[b - 0x80] != 0) return cp1252_high[b - 0x80];
  return b;
}

char code_point_to_ansi_byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i) {
    const char16_t mapped = cp1252_high[i];
    if (mapped == c || (mapped == 0 && c == static_cast<char32_t>(0x80 + i))) {
      return static_cast<char>(0x80 + i);
    }
  }
  return '?';
}

std::vector<char32_t> decode_utf8(const std::string& text) {
  std::vector<char32_t> out;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (; j < n && j <= i + static_cast<size_t>(extra); ++j) {
      const unsigned char t = static_cast<unsigned char>(text[j]);
      if ((t & 0xC0) != 0x80) break;
      c = (c << 6) | (t & 0x3F);
    }
    if (j != i + 1 + static_cast<size_t>(extra) || c < min || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);
      i = j > i + 1 ? j : i + 1;
      continue;
    }
    out.push_back(c);
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string utf8_to_ansi(std::string text) {
  std::string out;
  for (char32_t c : decode_utf8(text)) out.push_back(code_point_to_ansi_byte(c));
  return out;
}

std::string ansi_to_utf8(std::string text) {
  std::string out;
  for (char b : text) append_utf8(out, ansi_byte_to_code_point(static_cast<unsigned char>(b)));
  return out;
}

wide_string ansi_to_wide(const std::string& text) {
  wide_string out;
  for (char b : text) {
    if (b == '\0') break;
    out.push_back(static_cast<char16_t>(ansi_byte_to_code_point(static_cast<unsigned char>(b))));
  }
  return out;
}

std::string wide_to_ansi(const wide_string& text) {
  std::string out;
  for (size_t i = 0; i < text.size() && text[i] != 0; ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;  // one default character for the whole pair
      out.push_back('?');
      continue;
    }
    out.push_back(code_point_to_ansi_byte(u));
  }
  return out;
}

}  // namespace zelkapp
