#include "wshost/config/settings_policy.h"

#include <set>
#include <variant>

#include "common/lower_case.h"

namespace zelkapp {
namespace wshost {
namespace {

// The registry types a row takes, as a message names them.
const char* types_taken(const setting& row) {
  if (row.type == setting::kind::number) return "REG_DWORD, REG_QWORD, REG_SZ or REG_EXPAND_SZ";
  if (repeatable(row)) return "REG_MULTI_SZ, REG_SZ or REG_EXPAND_SZ";
  return "REG_SZ or REG_EXPAND_SZ";
}

bool takes(const setting& row, policy_value::form type) {
  switch (type) {
    case policy_value::form::text:
      return true;
    case policy_value::form::number:
      return row.type == setting::kind::number;
    case policy_value::form::list:
      return repeatable(row);
    case policy_value::form::other:
      break;
  }
  return false;
}

// One policy's values, each read through the settings table.
class policy_values {
 public:
  policy_values(host_settings& settings, std::string& error) : settings_(settings), error_(error) {}

  bool store(const policy_value& v) {
    const std::string name = lower_case(v.name);
    const std::string where = v.key + "\\" + (v.name.empty() ? "(Default)" : v.name);
    const setting* row = name.empty() || name[0] == '-' ? nullptr : find_setting("--" + name);
    // Policies are set for a whole fleet, whose hosts may be of several
    // versions: a setting that only another version knows stops none of them.
    if (row == nullptr) {
      settings_.ignored_policy.push_back(where +
                                         ": unknown setting, ignored (one of another version?)");
      return true;
    }
    if (row->command_line_only) return fail(where, "\"" + name + "\" cannot be given by policy");
    if (!takes(*row, v.type))
      return fail(where, name + " takes " + types_taken(*row) + ", not " + v.type_name);
    // A policy's list is the whole list: the file's and the command line's
    // origins are not added to it.
    if (repeatable(*row) && lists_given_.insert(row).second)
      (settings_.*std::get<std::vector<std::string> host_settings::*>(row->target)).clear();
    for (const std::string& text : v.texts) {
      std::string why;
      if (!apply_setting(*row, text, name, settings_, why)) return fail(where, why);
    }
    settings_.sources[file_key(*row)] = v.source;
    return true;
  }

 private:
  bool fail(const std::string& where, const std::string& why) {
    error_ = where + ": " + why;
    return false;
  }

  host_settings& settings_;
  std::string& error_;
  std::set<const setting*> lists_given_;
};

}  // namespace

bool apply_policy(const std::vector<policy_value>& values, host_settings& settings,
                  std::string& error) {
  for (const setting_source scope : {setting_source::user_policy, setting_source::machine_policy}) {
    policy_values stored(settings, error);
    for (const policy_value& v : values) {
      if (v.source == scope && !stored.store(v)) return false;
    }
  }
  return true;
}

}  // namespace wshost
}  // namespace zelkapp
