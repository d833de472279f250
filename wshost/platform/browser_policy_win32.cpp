// The list keys and the record as this 32-bit program sees them: the policy
// keys are shared by the 32-bit and 64-bit views of the registry, and the
// record, in the 32-bit view, is where the 32-bit MSI's search reads it.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/text_encoding.h"
#include "common/win32_handles.h"
#include "wshost/platform/browser_policy.h"

namespace zelkapp {
namespace wshost {
namespace {

std::wstring wide(const std::string& text) {
  const wide_string w = utf8_to_wide(text);
  return std::wstring(w.begin(), w.end());
}
std::string utf8(const std::wstring& text) { return wide_to_utf8(text.data(), text.size()); }

std::string system_message(LSTATUS status) {
  return "error " + std::to_string(static_cast<long>(status));
}

// The REG_SZ values of a key (the others are no entry of a list).
std::vector<list_value> text_values(HKEY root, const std::string& key_name) {
  std::vector<list_value> values;
  unique_hkey key;
  if (RegOpenKeyExW(root, wide(key_name).c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
    return values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD name_size = 256;
    std::vector<BYTE> data(16384);
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    const LSTATUS status =
        RegEnumValueW(key.get(), index, name, &name_size, nullptr, &type, data.data(), &data_size);
    if (status == ERROR_MORE_DATA) continue;  // no pattern is this long
    if (status != ERROR_SUCCESS) break;
    if (type != REG_SZ) continue;
    std::wstring text(data_size / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
    values.push_back(
        {key_name, utf8(std::wstring(name, name_size)), utf8(text.substr(0, text.find(L'\0')))});
  }
  return values;
}

LSTATUS set_text(HKEY key, const std::string& name, const std::wstring& text, DWORD type) {
  return RegSetValueExW(key, wide(name).c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

// Opens key_name for writing, making it and the keys above it that are
// missing; each one made is added to made, the highest first.
LSTATUS open_for_writing(const std::string& key_name, unique_hkey& key,
                         std::vector<list_value>& made) {
  std::string::size_type end = 0;
  while (end != std::string::npos) {
    end = key_name.find('\\', end + 1);
    const std::string part = key_name.substr(0, end);
    DWORD disposition = 0;
    unique_hkey k;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(part).c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, k.put(), &disposition);
    if (status != ERROR_SUCCESS) return status;
    if (disposition == REG_CREATED_NEW_KEY) made.push_back({part, made_key_mark, made_key_mark});
    if (end == std::string::npos) key = std::move(k);
  }
  return ERROR_SUCCESS;
}

std::vector<std::string> read_record() {
  std::vector<std::string> strings;
  std::vector<BYTE> data(65536);
  DWORD size = static_cast<DWORD>(data.size());
  DWORD type = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, wide(browser_policy_record_key).c_str(),
                   wide(browser_policy_record_written).c_str(), RRF_RT_REG_MULTI_SZ, &type,
                   data.data(), &size) != ERROR_SUCCESS)
    return strings;
  std::wstring all(size / sizeof(wchar_t), L'\0');
  if (!all.empty()) std::memcpy(&all[0], data.data(), all.size() * sizeof(wchar_t));
  std::wstring::size_type begin = 0;
  while (begin < all.size()) {
    const std::wstring::size_type end = std::min(all.find(L'\0', begin), all.size());
    if (end == begin) break;
    strings.push_back(utf8(all.substr(begin, end - begin)));
    begin = end + 1;
  }
  return strings;
}

// The origins the record's values hold, each once, separated by spaces.
std::string recorded_origins(const std::vector<list_value>& record) {
  std::vector<std::string> origins;
  for (const list_value& v : record) {
    if (numbered_name(v.name) && std::find(origins.begin(), origins.end(), v.data) == origins.end())
      origins.push_back(v.data);
  }
  std::string text;
  for (const std::string& o : origins) text += (text.empty() ? "" : " ") + o;
  return text;
}

LSTATUS write_record(const std::vector<list_value>& record) {
  unique_hkey key;
  std::vector<list_value> unrecorded;  // the record's own key is no browser's
  LSTATUS status = open_for_writing(browser_policy_record_key, key, unrecorded);
  if (status != ERROR_SUCCESS) return status;
  std::wstring all;
  for (const std::string& s : record_strings(record)) all += wide(s) + L'\0';
  all += L'\0';
  status = set_text(key.get(), browser_policy_record_written, all, REG_MULTI_SZ);
  if (status != ERROR_SUCCESS) return status;
  return set_text(key.get(), browser_policy_record_origins, wide(recorded_origins(record)) + L'\0',
                  REG_SZ);
}

bool key_is_empty(const std::string& key_name) {
  unique_hkey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key_name).c_str(), 0, KEY_QUERY_VALUE, key.put()) !=
      ERROR_SUCCESS)
    return false;
  DWORD subkeys = 0;
  DWORD values = 0;
  return RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                          nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
         subkeys == 0 && values == 0;
}

}  // namespace

browser_policy_outcome write_browser_policy(const std::vector<std::string>& origins) {
  // The origins replace those written before: a change of the installation
  // with other origins leaves none of the earlier ones behind.
  browser_policy_outcome out = remove_browser_policy();
  if (!out.ok) return out;
  std::vector<list_value> record;
  for (const std::string& list : browser_policy_lists()) {
    unique_hkey key;
    const LSTATUS status = open_for_writing(list, key, record);
    if (status != ERROR_SUCCESS) {
      out.ok = false;
      out.error = "cannot open HKLM\\" + list + ": " + system_message(status);
      break;
    }
    for (const list_value& v :
         values_to_add(list, text_values(HKEY_LOCAL_MACHINE, list), origins)) {
      const LSTATUS set = set_text(key.get(), v.name, wide(v.data) + L'\0', REG_SZ);
      if (set != ERROR_SUCCESS) {
        out.ok = false;
        out.error = "cannot write HKLM\\" + list + "\\" + v.name + ": " + system_message(set);
        break;
      }
      record.push_back(v);
      out.lines.push_back("wrote HKLM\\" + list + "\\" + v.name + " = " + v.data);
    }
    if (!out.ok) break;
  }
  // What was written before a failure is recorded too, so that the MSI's
  // rollback (an uninstallation) removes it. Nothing written needs no record
  // (remove has taken the earlier one away).
  const LSTATUS status = record.empty() ? ERROR_SUCCESS : write_record(record);
  if (status != ERROR_SUCCESS && out.ok) {
    out.ok = false;
    out.error = std::string("cannot write the record HKLM\\") + browser_policy_record_key + ": " +
                system_message(status);
  }
  return out;
}

browser_policy_outcome remove_browser_policy() {
  browser_policy_outcome out;
  const std::vector<list_value> record = record_values(read_record());
  std::vector<list_value> present;
  for (const std::string& list : browser_policy_lists()) {
    const std::vector<list_value> values = text_values(HKEY_LOCAL_MACHINE, list);
    present.insert(present.end(), values.begin(), values.end());
  }
  for (const list_value& v : values_to_remove(record, present)) {
    const LSTATUS status =
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, wide(v.key).c_str(), wide(v.name).c_str());
    if (status != ERROR_SUCCESS) {
      out.ok = false;
      out.error = "cannot remove HKLM\\" + v.key + "\\" + v.name + ": " + system_message(status);
      return out;  // the record stays, to try again
    }
    out.lines.push_back("removed HKLM\\" + v.key + "\\" + v.name + " = " + v.data);
  }
  // The keys made here, the lowest first, while nothing else is in them.
  for (auto v = record.rbegin(); v != record.rend(); ++v) {
    if (v->name != made_key_mark || !key_is_empty(v->key)) continue;
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(v->key).c_str()) == ERROR_SUCCESS)
      out.lines.push_back("removed HKLM\\" + v->key);
  }
  const std::wstring record_key = wide(browser_policy_record_key);
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, record_key.c_str(),
                     wide(browser_policy_record_written).c_str());
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, record_key.c_str(),
                     wide(browser_policy_record_origins).c_str());
  if (key_is_empty(browser_policy_record_key))
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, record_key.c_str());
  return out;
}

}  // namespace wshost
}  // namespace zelkapp
