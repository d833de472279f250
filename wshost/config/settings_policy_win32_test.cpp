// The policy keys as the host reads them from the registry: each type a
// deployer may write, under the machine's key and the user's, becomes the
// value the settings table reads, and a host's settings come out of them.
// The keys are scratch keys of this test, never the real policy key, which
// other tests' hosts in the same prefix read; they are removed at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/win32_handles.h"
#include "wshost/config/settings.h"
#include "wshost/config/settings_policy.h"

namespace zelkapp {
namespace wshost {
namespace {

// A key of its own under HKLM\Software and HKCU\Software, deleted with its values at the end.
class scratch_policy_key {
 public:
  scratch_policy_key()
      : subkey_(L"Software\\zelkapp-test-policy-" + std::to_wstring(std::random_device{}())) {}
  ~scratch_policy_key() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, subkey_.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, subkey_.c_str());
  }
  scratch_policy_key(const scratch_policy_key&) = delete;
  scratch_policy_key& operator=(const scratch_policy_key&) = delete;

  const std::wstring& subkey() const { return subkey_; }

  // Writes bytes of type under root's key; false when it cannot.
  bool set(HKEY root, const wchar_t* name, DWORD type, const void* bytes, std::size_t size) const {
    unique_hkey key;
    if (RegCreateKeyExW(root, subkey_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
      return false;
    return RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(bytes),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
  }
  // Text with its NUL, or a REG_MULTI_SZ's strings given with their NULs.
  bool set_text(HKEY root, const wchar_t* name, DWORD type, const std::wstring& text) const {
    return set(root, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }

 private:
  std::wstring subkey_;
};

const policy_value* find(const std::vector<policy_value>& values, setting_source source,
                         const std::string& name) {
  const auto found = std::find_if(values.begin(), values.end(), [&](const policy_value& v) {
    return v.source == source && v.name == name;
  });
  return found == values.end() ? nullptr : &*found;
}

TEST(read_policy_values, reads_each_type_from_both_keys) {
  const scratch_policy_key key;
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZELKAPP_POLICY_TEST_DIR", L"C:\\policy-test"));
  const DWORD port = 8790;
  const std::uint64_t log_size = 5000000000ull;
  const unsigned char bytes[] = {1, 2, 3};
  ASSERT_TRUE(key.set(HKEY_LOCAL_MACHINE, L"port", REG_DWORD, &port, sizeof port));
  ASSERT_TRUE(
      key.set(HKEY_LOCAL_MACHINE, L"request-log-size", REG_QWORD, &log_size, sizeof log_size));
  // Two strings, then the empty one that ends a REG_MULTI_SZ.
  ASSERT_TRUE(key.set_text(HKEY_LOCAL_MACHINE, L"allow-origin", REG_MULTI_SZ,
                           std::wstring(L"https://a.example\0https://b.example\0", 36)));
  ASSERT_TRUE(key.set_text(HKEY_LOCAL_MACHINE, L"request-log", REG_EXPAND_SZ,
                           L"%ZELKAPP_POLICY_TEST_DIR%\\r\u00e9quests.log"));
  ASSERT_TRUE(key.set_text(HKEY_CURRENT_USER, L"port", REG_SZ, L"8791"));
  ASSERT_TRUE(key.set(HKEY_CURRENT_USER, L"workers", REG_BINARY, bytes, sizeof bytes));

  const std::vector<policy_value> values = read_policy_values(key.subkey());
  ASSERT_EQ(values.size(), 6u);
  const std::string hklm = "HKLM\\Software\\zelkapp-test-policy-";
  struct expected {
    setting_source source;
    const char* name;
    policy_value::form type;
    const char* type_name;
    std::vector<std::string> texts;
  } rows[] = {
      {setting_source::machine_policy, "port", policy_value::form::number, "REG_DWORD", {"8790"}},
      {setting_source::machine_policy,
       "request-log-size",
       policy_value::form::number,
       "REG_QWORD",
       {"5000000000"}},
      {setting_source::machine_policy,
       "allow-origin",
       policy_value::form::list,
       "REG_MULTI_SZ",
       {"https://a.example", "https://b.example"}},
      {setting_source::machine_policy,
       "request-log",
       policy_value::form::text,
       "REG_EXPAND_SZ",
       {"C:\\policy-test\\r\xc3\xa9quests.log"}},
      {setting_source::user_policy, "port", policy_value::form::text, "REG_SZ", {"8791"}},
      {setting_source::user_policy, "workers", policy_value::form::other, "REG_BINARY", {}},
  };
  for (const expected& e : rows) {
    const policy_value* v = find(values, e.source, e.name);
    ASSERT_NE(v, nullptr) << e.name;
    EXPECT_EQ(v->type, e.type) << e.name;
    EXPECT_EQ(v->type_name, e.type_name) << e.name;
    EXPECT_EQ(v->texts, e.texts) << e.name;
    EXPECT_EQ(v->key.rfind(e.source == setting_source::machine_policy ? "HKLM\\" : "HKCU\\", 0), 0u)
        << v->key;
  }
  EXPECT_EQ(values.front().key.rfind(hklm, 0), 0u) << values.front().key;

  // The binary value stops the host, named with its key.
  host_settings s;
  std::string error;
  EXPECT_FALSE(parse_settings({}, values, s, error));
  EXPECT_EQ(error.rfind("HKCU\\Software\\zelkapp-test-policy-", 0), 0u) << error;
  EXPECT_NE(error.find("\\workers: workers takes"), std::string::npos) << error;
}

TEST(read_policy_values, gives_the_settings_of_both_keys) {
  const scratch_policy_key key;
  const DWORD port = 8790;
  const DWORD connections = 7;
  ASSERT_TRUE(key.set(HKEY_LOCAL_MACHINE, L"port", REG_DWORD, &port, sizeof port));
  ASSERT_TRUE(key.set_text(HKEY_LOCAL_MACHINE, L"allow-origin", REG_MULTI_SZ,
                           std::wstring(L"https://a.example\0", 18)));
  ASSERT_TRUE(key.set_text(HKEY_CURRENT_USER, L"port", REG_SZ, L"8791"));
  ASSERT_TRUE(
      key.set(HKEY_CURRENT_USER, L"max-connections", REG_DWORD, &connections, sizeof connections));
  host_settings s;
  std::string error;
  ASSERT_TRUE(parse_settings({"--port", "8782", "--allow-origin", "https://c.example"},
                             read_policy_values(key.subkey()), s, error))
      << error;
  EXPECT_EQ(s.port, 8790);
  EXPECT_EQ(s.max_connections, 7u);
  EXPECT_EQ(s.allowed_origins, std::vector<std::string>{"https://a.example"});
  const std::map<std::string, std::string> sources = settings_sources(s);
  EXPECT_EQ(sources.at("port"), "machine policy");
  EXPECT_EQ(sources.at("allow-origin"), "machine policy");
  EXPECT_EQ(sources.at("max-connections"), "user policy");
}

TEST(read_policy_values, gives_none_without_the_keys) {
  const scratch_policy_key key;
  EXPECT_TRUE(read_policy_values(key.subkey()).empty());
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
