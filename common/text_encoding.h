// Job: converts between UTF-8 (what pages send and replies carry) and UTF-16
// (what the component takes and returns), never through the ANSI code page.
// Owner: none; the functions keep no state.
// Threads: any thread may call them.
#ifndef ZELKAPP_COMMON_TEXT_ENCODING_H_
#define ZELKAPP_COMMON_TEXT_ENCODING_H_

#include <cstddef>
#include <string>

namespace zelkapp {

// UTF-16 text in char16_t units on every system: wchar_t is a UTF-16 unit on
// Windows only, so a BSTR or a std::wstring goes through the wchar_t overload.
using wide_string = std::basic_string<char16_t>;

// Malformed input is never an error: each maximal ill-formed UTF-8 sequence,
// and each unpaired surrogate of UTF-16, becomes U+FFFD, as browsers decode
// them, and the rest of the text is kept. The page's text reaches the
// component exactly as sent, whatever the user's locale.

// The text with every malformed sequence replaced; NUL bytes are kept.
std::string valid_utf8(const std::string& text);

// The whole text, NULs included: a BSTR has a length of its own, and a text
// cut at a NUL would be another text than the one given.
wide_string utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const wide_string& text);
// The same for size UTF-16 units at text.
std::string wide_to_utf8(const char16_t* text, std::size_t size);
#ifdef _WIN32
inline std::string wide_to_utf8(const wchar_t* text, std::size_t size) {
  return wide_to_utf8(reinterpret_cast<const char16_t*>(text), size);
}
#endif

// One step through UTF-8 text: the code point that the size bytes at text (at least one) begin
// with and the bytes it takes. A malformed sequence (a stray byte, an overlong form, a
// surrogate, a value beyond U+10FFFF, a sequence cut short) takes the bytes of its longest
// start that some well-formed sequence has, at least one, and reads as U+FFFD.
struct utf8_step {
  char32_t code_point;
  std::size_t bytes;
  bool well_formed;
};
utf8_step read_utf8(const char* text, std::size_t size);

// Appends the code point c as UTF-8; a surrogate or a value beyond U+10FFFF,
// which UTF-8 cannot carry, as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_TEXT_ENCODING_H_
