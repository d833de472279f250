#include <windows.h>

#include <wincrypt.h>

#include "demo/component/encodings.h"

namespace zelkapp {
namespace demo {

std::wstring to_base64(const std::vector<unsigned char>& data) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD n = 0;
  if (data.empty() ||
      !CryptBinaryToStringW(data.data(), static_cast<DWORD>(data.size()), flags, nullptr, &n)) {
    return std::wstring();
  }
  std::wstring text(n, L'\0');
  if (!CryptBinaryToStringW(data.data(), static_cast<DWORD>(data.size()), flags, &text[0], &n)) {
    return std::wstring();
  }
  text.resize(n);  // the size without the terminating zero
  return text;
}

std::vector<unsigned char> from_base64(const std::wstring& text) {
  DWORD n = 0;
  if (text.empty() || !CryptStringToBinaryW(text.data(), static_cast<DWORD>(text.size()),
                                            CRYPT_STRING_BASE64, nullptr, &n, nullptr, nullptr)) {
    return {};
  }
  std::vector<unsigned char> data(n);
  if (n == 0 || !CryptStringToBinaryW(text.data(), static_cast<DWORD>(text.size()),
                                      CRYPT_STRING_BASE64, data.data(), &n, nullptr, nullptr)) {
    return {};
  }
  data.resize(n);
  return data;
}

std::vector<unsigned char> utf8_bytes(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::vector<unsigned char> out(static_cast<size_t>(n));
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), size, reinterpret_cast<char*>(out.data()), n,
                          nullptr, nullptr) != n) {
    return {};
  }
  return out;
}

}  // namespace demo
}  // namespace zelkapp
