// The policy keys as this 32-bit program sees them. Software\Policies is one
// of the keys that 64-bit Windows shares between its 32-bit and 64-bit views
// (not redirected to WOW6432Node), so the program's own view reads what a
// 64-bit Group Policy client or gpedit wrote; no KEY_WOW64_* flag is needed.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/text_encoding.h"
#include "common/win32_handles.h"
#include "wshost/config/settings_policy.h"

namespace zelkapp {
namespace wshost {
namespace {

std::string utf8(const std::wstring& text) { return wide_to_utf8(text.data(), text.size()); }

// Registry text need not end in NUL, or may end in several: it ends at the first.
std::wstring text_of(const std::vector<BYTE>& data) {
  std::wstring text(data.size() / sizeof(wchar_t), L'\0');
  if (!text.empty()) std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
}

std::wstring expanded(const std::wstring& text) {
  const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::wstring out(size, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), &out[0], size);
  if (written == 0 || written > size) return text;
  out.resize(written - 1);
  return out;
}

// The strings of a REG_MULTI_SZ, up to the empty one that ends them.
std::vector<std::string> strings_of(const std::vector<BYTE>& data) {
  std::wstring all(data.size() / sizeof(wchar_t), L'\0');
  if (!all.empty()) std::memcpy(&all[0], data.data(), all.size() * sizeof(wchar_t));
  std::vector<std::string> strings;
  std::wstring::size_type begin = 0;
  while (begin < all.size()) {
    const std::wstring::size_type nul = all.find(L'\0', begin);
    const std::wstring::size_type end = nul == std::wstring::npos ? all.size() : nul;
    if (end == begin) break;
    strings.push_back(utf8(all.substr(begin, end - begin)));
    begin = end + 1;
  }
  return strings;
}

std::uint64_t number_of(const std::vector<BYTE>& data) {
  std::uint64_t n = 0;
  for (std::size_t i = data.size(); i-- > 0;) n = (n << 8) | data[i];  // little-endian
  return n;
}

std::string type_name(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_QWORD:
      return "REG_QWORD";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_NONE:
      return "REG_NONE";
    default:
      return "a value of registry type " + std::to_string(type);
  }
}

void describe(DWORD type, const std::vector<BYTE>& data, policy_value& v) {
  v.type_name = type_name(type);
  switch (type) {
    case REG_SZ:
      v.type = policy_value::form::text;
      v.texts = {utf8(text_of(data))};
      return;
    case REG_EXPAND_SZ:
      v.type = policy_value::form::text;
      v.texts = {utf8(expanded(text_of(data)))};
      return;
    case REG_MULTI_SZ:
      v.type = policy_value::form::list;
      v.texts = strings_of(data);
      return;
    case REG_DWORD:
    case REG_QWORD:
      if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
        v.type = policy_value::form::number;
        v.texts = {std::to_string(number_of(data))};
        return;
      }
      break;
  }
  v.type = policy_value::form::other;
}

void read_key(HKEY root, const char* root_name, setting_source source, const std::wstring& subkey,
              std::vector<policy_value>& values) {
  unique_hkey key;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return;
  DWORD longest_name = 0;
  DWORD largest_data = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest_name, &largest_data, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  const std::string key_name = std::string(root_name) + "\\" + utf8(subkey);
  for (DWORD index = 0;; ++index) {
    std::wstring name(longest_name + 1, L'\0');
    std::vector<BYTE> data(largest_data + sizeof(wchar_t));
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key.get(), index, &name[0], &name_size, nullptr, &type,
                                         data.data(), &data_size);
    if (status != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS once every value is read
    name.resize(name_size);
    data.resize(data_size);
    policy_value v;
    v.source = source;
    v.key = key_name;
    v.name = utf8(name);
    describe(type, data, v);
    values.push_back(std::move(v));
  }
}

}  // namespace

std::vector<policy_value> read_policy_values(const std::wstring& subkey) {
  std::vector<policy_value> values;
  read_key(HKEY_LOCAL_MACHINE, "HKLM", setting_source::machine_policy, subkey, values);
  read_key(HKEY_CURRENT_USER, "HKCU", setting_source::user_policy, subkey, values);
  return values;
}

}  // namespace wshost
}  // namespace zelkapp
