#include <windows.h>

#include <vector>

#include "protocol/text_encoding.h"

namespace zelkapp {
namespace {

// Both explicit-length conversions go through UTF-16 with flags 0, so malformed
// input and missing characters get the system's lenient substitutions.
std::string convert_through_utf16(const std::string& text, UINT from, UINT to) {
  if (text.empty()) return std::string();
  const int in_len = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(from, 0, text.data(), in_len, nullptr, 0);
  if (units <= 0) return std::string();
  std::vector<wchar_t> tmp_data(static_cast<size_t>(units), 0);
  MultiByteToWideChar(from, 0, text.data(), in_len, tmp_data.data(), units);
  const int bytes = WideCharToMultiByte(to, 0, tmp_data.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  const int written = WideCharToMultiByte(to, 0, tmp_data.data(), units, &out[0], bytes, nullptr, nullptr);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

}  // namespace

std::string utf8_to_ansi(std::string text) { return convert_through_utf16(text, CP_UTF8, CP_ACP); }

std::string ansi_to_utf8(std::string text) { return convert_through_utf16(text, CP_ACP, CP_UTF8); }

wide_string ansi_to_wide(const std::string& text) {
  const int units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (units <= 0) return wide_string();
  std::vector<wchar_t> buffer(static_cast<size_t>(units), 0);
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer.data(), units);
  wide_string out;
  for (wchar_t c : buffer) {
    if (c == 0) break;
    out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

std::string wide_to_ansi(const wide_string& text) {
  const wchar_t* in = reinterpret_cast<const wchar_t*>(text.c_str());
  const int bytes = WideCharToMultiByte(CP_ACP, 0, in, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::vector<char> buffer(static_cast<size_t>(bytes), 0);
  WideCharToMultiByte(CP_ACP, 0, in, -1, buffer.data(), bytes, nullptr, nullptr);
  return std::string(buffer.data());
}

}  // namespace zelkapp
