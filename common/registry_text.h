// Job: reads one text value of the registry, which the module and the host
// both need for a class's registration. Windows only.
// Owner: none; no state. Threads: any.
#ifndef ZELKAPP_COMMON_REGISTRY_TEXT_H_
#define ZELKAPP_COMMON_REGISTRY_TEXT_H_

#include <windows.h>

#include <cwchar>
#include <string>

namespace zelkapp {

// The value name (null: the default value) of root's subkey (null: root
// itself), REG_EXPAND_SZ expanded; empty when there is none.
inline std::wstring registry_text(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(root, subkey, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(root, subkey, name, RRF_RT_REG_SZ, nullptr, &text[0], &size) != ERROR_SUCCESS) {
    return std::wstring();
  }
  text.resize(wcsnlen(text.c_str(), text.size()));
  return text;
}

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_REGISTRY_TEXT_H_
