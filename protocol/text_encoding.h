// Conversions between the three forms of text the module handles: wire text
// (UTF-8, what pages send), narrow text (the ANSI code page, in which requests
// are parsed and replies written) and wide text (UTF-16, what the component
// takes). Stateless; a failure gives an empty or shortened result, never an
// error. The portable build has no ANSI code page of its own and uses
// Windows-1252, the one the Windows tests run in.
#ifndef ZELKAPP_PROTOCOL_TEXT_ENCODING_H_
#define ZELKAPP_PROTOCOL_TEXT_ENCODING_H_

#include <string>

namespace zelkapp {

// UTF-16 text. On Windows this is std::wstring; elsewhere wchar_t is wider
// than a UTF-16 unit.
using wide_string = std::basic_string<char16_t>;

// Explicit lengths: a NUL byte is converted like any other character.
std::string utf8_to_ansi(std::string text);
std::string ansi_to_utf8(std::string text);

// Read up to the first NUL; the result never holds one.
wide_string ansi_to_wide(const std::string& text);
std::string wide_to_ansi(const wide_string& text);

}  // namespace zelkapp

#endif  // ZELKAPP_PROTOCOL_TEXT_ENCODING_H_
