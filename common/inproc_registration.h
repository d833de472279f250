// Job: registers and unregisters an in-process COM server's classes, for the
// components' DllRegisterServer and DllUnregisterServer (the demo component,
// the test component and its control in the tests). Windows only.
// Owner: none; no state. Threads: any; the registry serialises the writes.
//
// Classes are registered for the current user and, where the user may write
// there, machine-wide as well: Wine's COM reads only the machine-wide classes,
// while on Windows an ordinary user's registration stays per user. A
// component that shares its class with another (the demo component stands in
// for a vendor's) unregisters with unregister_classes_of, which leaves a
// registration that names another file alone.
#ifndef ZELKAPP_COMMON_INPROC_REGISTRATION_H_
#define ZELKAPP_COMMON_INPROC_REGISTRATION_H_

#include <windows.h>

#include <olectl.h>

#include <initializer_list>
#include <string>

#include "common/win32_handles.h"

namespace zelkapp {

// model is the ThreadingModel value; null registers none (a legacy server).
inline LONG register_class_under(HKEY root, const wchar_t* clsid_text, HMODULE module,
                                 const wchar_t* model = L"Both") {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(module, path, MAX_PATH);
  const std::wstring key =
      std::wstring(L"Software\\Classes\\CLSID\\") + clsid_text + L"\\InprocServer32";
  unique_hkey k;
  LONG r = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, k.put(), nullptr);
  if (r != ERROR_SUCCESS) return r;
  r = RegSetValueExW(k.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                     static_cast<DWORD>((wcslen(path) + 1) * sizeof(wchar_t)));
  if (r == ERROR_SUCCESS && model == nullptr) {
    const LONG gone = RegDeleteValueW(k.get(), L"ThreadingModel");
    if (gone != ERROR_FILE_NOT_FOUND) r = gone;
  } else if (r == ERROR_SUCCESS) {
    r = RegSetValueExW(k.get(), L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(model),
                       static_cast<DWORD>((wcslen(model) + 1) * sizeof(wchar_t)));
  }
  return r;
}

inline HRESULT register_classes(const wchar_t* const* clsid_texts, int count, HMODULE module,
                                const wchar_t* model = L"Both") {
  for (int i = 0; i < count; ++i) {
    if (register_class_under(HKEY_CURRENT_USER, clsid_texts[i], module, model) != ERROR_SUCCESS) {
      return SELFREG_E_CLASS;
    }
    register_class_under(HKEY_LOCAL_MACHINE, clsid_texts[i], module, model);
  }
  return S_OK;
}

// Whether the class's InprocServer32 under root names path: compared without
// regard to case, as Windows compares paths, after environment strings are
// expanded (RegGetValueW expands a REG_EXPAND_SZ).
inline bool class_server_is(HKEY root, const wchar_t* clsid_text, const wchar_t* path) {
  const std::wstring key =
      std::wstring(L"Software\\Classes\\CLSID\\") + clsid_text + L"\\InprocServer32";
  wchar_t server[MAX_PATH];
  DWORD size = sizeof(server);
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, server, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  return CompareStringOrdinal(server, -1, path, -1, TRUE) == CSTR_EQUAL;
}

// Removes each class under each root where register_classes puts it, but only
// where its InprocServer32 names module's own file: a class that another
// server registered since (or before) stays registered to that server.
inline HRESULT unregister_classes_of(const wchar_t* const* clsid_texts, int count, HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  if (n == 0 || n == MAX_PATH) return SELFREG_E_CLASS;
  for (int i = 0; i < count; ++i) {
    const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + clsid_texts[i];
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      if (class_server_is(root, clsid_texts[i], path)) RegDeleteTreeW(root, key.c_str());
    }
  }
  return S_OK;
}

inline HRESULT unregister_classes(const wchar_t* const* clsid_texts, int count) {
  for (int i = 0; i < count; ++i) {
    const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + clsid_texts[i];
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  }
  return S_OK;
}

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_INPROC_REGISTRATION_H_
