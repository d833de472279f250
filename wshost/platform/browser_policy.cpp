#include "wshost/platform/browser_policy.h"

#include <algorithm>

namespace zelkapp {
namespace wshost {

const std::vector<std::string>& browser_policy_lists() {
  static const std::vector<std::string> lists = {
      "Software\\Policies\\Google\\Chrome\\LocalNetworkAccessAllowedForUrls",
      "Software\\Policies\\Google\\Chrome\\LoopbackNetworkAllowedForUrls",
      "Software\\Policies\\Microsoft\\Edge\\LocalNetworkAccessAllowedForUrls",
      "Software\\Policies\\Microsoft\\Edge\\LoopbackNetworkAllowedForUrls",
  };
  return lists;
}

bool numbered_name(const std::string& name) {
  return !name.empty() && name.size() <= 9 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<list_value> values_to_add(const std::string& key,
                                      const std::vector<list_value>& existing,
                                      const std::vector<std::string>& patterns) {
  unsigned long highest = 0;
  std::vector<std::string> held;
  for (const list_value& v : existing) {
    if (!numbered_name(v.name)) continue;
    highest = std::max(highest, std::stoul(v.name));
    held.push_back(v.data);
  }
  std::vector<list_value> added;
  for (const std::string& p : patterns) {
    if (std::find(held.begin(), held.end(), p) != held.end()) continue;
    held.push_back(p);
    added.push_back({key, std::to_string(++highest), p});
  }
  return added;
}

std::vector<list_value> values_to_remove(const std::vector<list_value>& recorded,
                                         const std::vector<list_value>& present) {
  std::vector<list_value> removed;
  for (const list_value& r : recorded) {
    if (!numbered_name(r.name)) continue;  // a key made here (made_key_mark), not a value
    if (std::find(present.begin(), present.end(), r) != present.end()) removed.push_back(r);
  }
  return removed;
}

std::vector<std::string> record_strings(const std::vector<list_value>& values) {
  std::vector<std::string> strings;
  for (const list_value& v : values) {
    strings.push_back(v.key);
    strings.push_back(v.name);
    strings.push_back(v.data);
  }
  return strings;
}

std::vector<list_value> record_values(const std::vector<std::string>& strings) {
  std::vector<list_value> values;
  for (std::size_t i = 0; i + 2 < strings.size(); i += 3)
    values.push_back({strings[i], strings[i + 1], strings[i + 2]});
  return values;
}

}  // namespace wshost
}  // namespace zelkapp
