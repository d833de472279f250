// Job: settings by policy: the values an administrator sets under the policy keys, machine's
// and user's, read by the table's own apply_setting over the file and the command line.
// Owner: the caller owns the values and the result.
// Threads: any; read_policy_values reads the registry, the rest is a pure function, no lock.
#ifndef ZELKAPP_WSHOST_CONFIG_SETTINGS_POLICY_H_
#define ZELKAPP_WSHOST_CONFIG_SETTINGS_POLICY_H_

#include <string>
#include <vector>

#include "wshost/config/settings.h"

namespace zelkapp {
namespace wshost {

// Where Group Policy puts an application's settings, below HKLM (the
// machine's policy) and HKCU (the user's).
inline constexpr wchar_t policy_subkey[] = L"Software\\Policies\\zelkapp\\wshost";

// One value found under a policy key, as the registry holds it, before the
// settings table has looked at it.
struct policy_value {
  enum class form {
    text,    // REG_SZ, or REG_EXPAND_SZ already expanded
    number,  // REG_DWORD or REG_QWORD, as its decimal digits
    list,    // REG_MULTI_SZ, a text per string
    other,   // any other type: no setting takes it
  };
  setting_source source;  // user_policy or machine_policy
  std::string key;        // "HKLM\Software\Policies\zelkapp\wshost", for messages
  std::string name;       // the value's name, UTF-8
  form type;
  std::string type_name;           // "REG_DWORD", for messages
  std::vector<std::string> texts;  // text and number: one; list: each string; other: none
};

// Stores the values on top of what settings hold: the user's policy first,
// then the machine's, so the machine's wins; a list given by a policy
// replaces the one that settings hold. A value's name is that of a settings
// file ("port", in any case, as registry names are), its type one the setting
// takes: text for any, a number for a number setting, a list for a
// repeatable one. False with "KEY\NAME: reason" for a value the host cannot
// use; a name the table does not know (a setting of another version) is
// ignored, with a line in settings.ignored_policy.
bool apply_policy(const std::vector<policy_value>& values, host_settings& settings,
                  std::string& error);

// The values under subkey of HKLM, then of HKCU (a key that is not there
// gives none); natively none. subkey is policy_subkey but in tests.
std::vector<policy_value> read_policy_values(const std::wstring& subkey);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_CONFIG_SETTINGS_POLICY_H_
