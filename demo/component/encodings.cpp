#include <windows.h>

#include <wincrypt.h>

#include "common/text_encoding.h"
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
  const std::string utf8 = wide_to_utf8(text.data(), text.size());
  return std::vector<unsigned char>(utf8.begin(), utf8.end());
}

}  // namespace demo
}  // namespace zelkapp
