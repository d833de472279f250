// Conversions between the two forms of text the module handles: UTF-8, which
// pages send and receive and in which requests are read and replies written,
// and UTF-16, which the component takes and returns. The machine's ANSI code
// page plays no part, so a page's text reaches the component exactly as it was
// sent whatever the user's locale. Stateless; any thread may call them.
//
// Malformed input is never an error: each maximal ill-formed UTF-8 sequence,
// and each unpaired surrogate of UTF-16, becomes U+FFFD, as browsers decode
// them, and the rest of the text is kept.
#ifndef ZELKAPP_COMMON_TEXT_ENCODING_H_
#define ZELKAPP_COMMON_TEXT_ENCODING_H_

#include <cstddef>
#include <string>

namespace zelkapp {

// UTF-16 text. On Windows this is std::wstring; elsewhere wchar_t is wider
// than a UTF-16 unit.
using wide_string = std::basic_string<char16_t>;

// The text with every malformed sequence replaced; NUL bytes are kept.
std::string valid_utf8(const std::string& text);

// The whole text, NULs included: a BSTR has a length of its own, and a text
// cut at a NUL would be another text than the one given.
wide_string utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const wide_string& text);
// The same for size UTF-16 units at text.
std::string wide_to_utf8(const char16_t* text, std::size_t size);

// Appends the code point c as UTF-8; a surrogate or a value beyond U+10FFFF,
// which UTF-8 cannot carry, as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_TEXT_ENCODING_H_
