// The registry as this 32-bit program sees it: on 64-bit Windows its reads of
// HKLM\Software\Classes go to the 32-bit view (WOW6432Node), which is where a
// 32-bit in-process server such as the component registers.
#include <windows.h>

#include <cwchar>

#include "common/text_encoding.h"
#include "wshost/start_facts.h"

namespace zelkapp {
namespace wshost {
namespace {

// The key's default value, REG_EXPAND_SZ expanded; empty when there is none.
std::wstring default_value(HKEY root, const std::wstring& key) {
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::wstring();
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, &text[0], &size) !=
      ERROR_SUCCESS)
    return std::wstring();
  text.resize(std::wcslen(text.c_str()));
  return text;
}

std::string utf8(const std::wstring& text) {
  return wide_to_utf8(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

}  // namespace

class_registration find_class_registration(const std::wstring& braced_id) {
  class_registration r;
  r.looked_up = true;
  const std::wstring below = L"CLSID\\" + braced_id + L"\\InprocServer32";
  std::wstring server = default_value(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + below);
  r.machine_wide = !server.empty();
  if (server.empty()) server = default_value(HKEY_CLASSES_ROOT, below);
  r.registered = !server.empty();
  r.server = utf8(server);
  return r;
}

}  // namespace wshost
}  // namespace zelkapp
