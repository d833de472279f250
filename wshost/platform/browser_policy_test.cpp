// What `wshost --browser-policy` writes beside an administrator's list
// values and what it takes away again: new numbers after the highest one
// there, nothing written twice, and only its own values removed, as they
// were written.
#include "wshost/platform/browser_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {
namespace {

const std::string key = "Software\\Policies\\Google\\Chrome\\LocalNetworkAccessAllowedForUrls";

TEST(browser_policy, values_are_added_after_the_highest_number_there) {
  struct row {
    const char* name;
    std::vector<list_value> existing;
    std::vector<std::string> patterns;
    std::vector<list_value> added;
  };
  const std::string a = "https://a.example.com";
  const std::string b = "https://b.example.com:8443";
  const row rows[] = {
      {"an empty key", {}, {a, b}, {{key, "1", a}, {key, "2", b}}},
      {"after the administrator's", {{key, "1", "[*.]corp.example"}}, {a}, {{key, "2", a}}},
      {"after a gap", {{key, "1", "x"}, {key, "7", "y"}}, {a}, {{key, "8", a}}},
      {"a pattern there already", {{key, "3", a}}, {a, b}, {{key, "4", b}}},
      {"a pattern given twice", {}, {a, a}, {{key, "1", a}}},
      {"names that are no numbers", {{key, "first", a}, {key, "-", "-"}}, {a}, {{key, "1", a}}},
      {"nothing to add", {{key, "1", a}}, {a}, {}},
  };
  for (const row& r : rows)
    EXPECT_EQ(values_to_add(key, r.existing, r.patterns), r.added) << r.name;
}

TEST(browser_policy, only_values_still_as_written_are_removed) {
  struct row {
    const char* name;
    std::vector<list_value> recorded;
    std::vector<list_value> present;
    std::vector<list_value> removed;
  };
  const list_value ours{key, "2", "https://a.example.com"};
  const list_value admins{key, "1", "[*.]corp.example"};
  const row rows[] = {
      {"ours beside the administrator's", {ours}, {admins, ours}, {ours}},
      {"ours changed since", {ours}, {admins, {key, "2", "https://other.example"}}, {}},
      {"ours removed since", {ours}, {admins}, {}},
      {"the same text under the administrator's number", {ours}, {{key, "1", ours.data}}, {}},
      {"a key made here is no value", {{key, made_key_mark, made_key_mark}}, {}, {}},
  };
  for (const row& r : rows) EXPECT_EQ(values_to_remove(r.recorded, r.present), r.removed) << r.name;
}

TEST(browser_policy, the_record_reads_back_as_written) {
  const std::vector<list_value> values = {{key, "3", "https://a.example.com"},
                                          {key, made_key_mark, made_key_mark}};
  EXPECT_EQ(record_values(record_strings(values)), values);
  std::vector<std::string> cut = record_strings(values);
  cut.pop_back();
  EXPECT_EQ(record_values(cut), std::vector<list_value>{values[0]});
}

TEST(browser_policy, numbered_names) {
  for (const char* n : {"1", "12", "007", "999999999"}) EXPECT_TRUE(numbered_name(n)) << n;
  for (const char* n : {"", "-", "1a", " 1", "-1", "1234567890"})
    EXPECT_FALSE(numbered_name(n)) << n;
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
