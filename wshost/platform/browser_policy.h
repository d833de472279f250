// Job: `wshost --browser-policy write|remove`: the allowed origins as Chrome's and Edge's
// local-network policies (numbered REG_SZ values of list keys under HKLM\Software\Policies),
// written beside an administrator's own values and removed again where this program wrote them,
// as the MSI's BROWSERPOLICY=1 asks. The record of what was written is kept in the product's own
// key. The planning is portable and tested natively; the registry part is Windows only.
// Owner: the caller; no state is kept beyond the registry.
// Threads: the caller's.
#ifndef ZELKAPP_WSHOST_PLATFORM_BROWSER_POLICY_H_
#define ZELKAPP_WSHOST_PLATFORM_BROWSER_POLICY_H_

#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

// The list keys, below HKLM, that take the origins: each browser's policy
// that exempts a page from the local-network prompt, and the one for the
// loopback addresses alone.
const std::vector<std::string>& browser_policy_lists();

// Where the record of what was written lives, below HKLM, and its values:
// written (REG_MULTI_SZ, key, value name and data for each value written)
// and origins (REG_SZ, the origins written, separated by spaces, which the
// MSI reads to write them again after an upgrade).
inline constexpr char browser_policy_record_key[] = "Software\\zelkapp-wshost";
inline constexpr char browser_policy_record_written[] = "browser-policy";
inline constexpr char browser_policy_record_origins[] = "browser-policy-origins";

// A key that write made (and remove takes away once it is empty) is recorded
// as a value of this name and data, which no browser reads (a REG_MULTI_SZ
// holds no empty string).
inline constexpr char made_key_mark[] = "-";

// One REG_SZ value of a list key.
struct list_value {
  std::string key;
  std::string name;
  std::string data;
  bool operator==(const list_value& o) const {
    return key == o.key && name == o.name && data == o.data;
  }
};

// The browsers read every value of a list key whose name is a number (gaps
// allowed), and ignore any other.
bool numbered_name(const std::string& name);

// The values to add to one list key that holds existing: each pattern that no
// numbered value holds yet, under the numbers after the highest one there.
std::vector<list_value> values_to_add(const std::string& key,
                                      const std::vector<list_value>& existing,
                                      const std::vector<std::string>& patterns);

// Of the values recorded as written, those that still hold what was written
// (an administrator's change or a value put in their place is left alone).
std::vector<list_value> values_to_remove(const std::vector<list_value>& recorded,
                                         const std::vector<list_value>& present);

// The record as the strings of a REG_MULTI_SZ, and back; a record whose
// strings do not come in threes is read as far as they do.
std::vector<std::string> record_strings(const std::vector<list_value>& values);
std::vector<list_value> record_values(const std::vector<std::string>& strings);

// What one command did, for its output: a line for each value written or
// removed, or the reason it stopped.
struct browser_policy_outcome {
  bool ok = true;
  std::vector<std::string> lines;
  std::string error;
};

// Replaces what the record names (as remove does) with the origins, added to
// every list of browser_policy_lists() and to the record.
browser_policy_outcome write_browser_policy(const std::vector<std::string>& origins);
// Removes what the record names and still holds what was written, list keys
// left empty that the record says were made here, and the record.
browser_policy_outcome remove_browser_policy();

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_PLATFORM_BROWSER_POLICY_H_
