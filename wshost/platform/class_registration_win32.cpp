// The registry as this 32-bit program sees it: on 64-bit Windows its reads of
// HKLM\Software\Classes go to the 32-bit view (WOW6432Node), which is where a
// 32-bit in-process server such as the component registers.
#include <windows.h>

#include "common/registry_text.h"
#include "common/text_encoding.h"
#include "wshost/platform/start_facts.h"

namespace zelkapp {
namespace wshost {
namespace {

std::wstring default_value(HKEY root, const std::wstring& key) {
  return registry_text(root, key.c_str(), nullptr);
}

std::string utf8(const std::wstring& text) { return wide_to_utf8(text.data(), text.size()); }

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
