// Settings by policy: what an administrator sets under the policy keys wins
// over the command line and the settings file, the machine's over the user's,
// a policy's list replaces the others, and a value the host cannot use stops
// it with the value's key named. The values come in as the registry reader
// gives them, so every rule is tested here without a registry.
#include "wshost/config/settings_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/testing/case_name.h"
#include "wshost/config/settings.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;
using zelkapp::testing::case_name;

// Short names for the two policy scopes, so that a row of the table shows at a glance whose policy
// it sets.
enum scope { hklm, hkcu };

// Sets source and key from the same argument so that they cannot disagree: apply_policy picks the
// values of a scope by source, while key only goes into messages. Nothing checks that type,
// type_name and texts fit together; the helpers below see to that.
policy_value value_of(scope where, const char* name, policy_value::form type, const char* type_name,
                      std::vector<std::string> texts) {
  policy_value v;
  v.source = where == hklm ? setting_source::machine_policy : setting_source::user_policy;
  v.key = where == hklm ? "HKLM\\Software\\Policies\\zelkapp\\wshost"
                        : "HKCU\\Software\\Policies\\zelkapp\\wshost";
  v.name = name;
  v.type = type;
  v.type_name = type_name;
  v.texts = std::move(texts);
  return v;
}
policy_value sz(scope where, const char* name, const char* text) {
  return value_of(where, name, policy_value::form::text, "REG_SZ", {text});
}
// Takes the digits as text because the registry reader delivers numbers that way: a REG_DWORD of
// 8790 arrives as "8790".
policy_value dword(scope where, const char* name, const char* digits) {
  return value_of(where, name, policy_value::form::number, "REG_DWORD", {digits});
}
policy_value multi_sz(scope where, const char* name, std::vector<std::string> strings) {
  return value_of(where, name, policy_value::form::list, "REG_MULTI_SZ", std::move(strings));
}
// No texts, as the reader leaves them empty for a type that no setting takes.
policy_value binary(scope where, const char* name) {
  return value_of(where, name, policy_value::form::other, "REG_BINARY", {});
}

// One run of parse_settings with the outcome expected. A row with an error is checked for that
// message alone, so its port, origins and sources are placeholders (0 and empty).
struct policy_case {
  const char* name;
  // Passed on in this order. In a refused row the first value's source decides which key the
  // message is expected to name, so the faulty value must come from the same scope as the first.
  std::vector<policy_value> policy;
  std::vector<std::string> args;
  const char* ini;  // the settings file that --config names; null: none
  // Accepted: what the settings then hold.
  unsigned short port;
  std::vector<std::string> origins;
  // Need not be complete: only the names listed here are compared, which lets a row also state
  // that an untouched setting is still "default".
  std::map<std::string, std::string> sources;  // as /health says them, for these settings
  const char* ignored = nullptr;               // a line of settings.ignored_policy; null: none
  // Refused: the whole reason; null: accepted.
  const char* error = nullptr;
};

// Ends in a backslash, unlike the key in value_of, because the value's name follows directly: this
// prefix and "port: port takes ..." make up the whole message.
const char* const key_hklm = "HKLM\\Software\\Policies\\zelkapp\\wshost\\";
const char* const key_hkcu = "HKCU\\Software\\Policies\\zelkapp\\wshost\\";

const policy_case policy_cases[] = {
    {"machine policy wins over the command line and the file",
     {dword(hklm, "port", "8790")},
     {"--port", "8782"},
     "port = 8781\n",
     8790,
     {},
     {{"port", "machine policy"}, {"listen", "default"}}},
    {"user policy wins over the command line",
     {sz(hkcu, "port", "8791")},
     {"--port=8782"},
     nullptr,
     8791,
     {},
     {{"port", "user policy"}}},
    {"machine policy wins over user policy, whichever comes first",
     {dword(hklm, "port", "8790"), dword(hkcu, "port", "8791")},
     {},
     nullptr,
     8790,
     {},
     {{"port", "machine policy"}}},
    {"the command line still wins over the file where no policy speaks",
     {dword(hkcu, "max-connections", "7")},
     {"--port", "8782"},
     "port = 8781\nworkers = 2\n",
     8782,
     {},
     {{"port", "command line"},
      {"workers", "file"},
      {"max-connections", "user policy"},
      {"max-message", "default"}}},
    {"a policy's list replaces the file's and the command line's",
     {multi_sz(hklm, "allow-origin", {"https://c.example", "https://D.example/"})},
     {"--allow-origin", "https://b.example"},
     "allow-origin = https://a.example\n",
     8780,
     {"https://c.example", "https://d.example"},
     {{"allow-origin", "machine policy"}}},
    {"the machine's list replaces the user's",
     {multi_sz(hkcu, "allow-origin", {"https://user.example"}),
      multi_sz(hklm, "allow-origin", {"https://machine.example"})},
     {},
     nullptr,
     8780,
     {"https://machine.example"},
     {{"allow-origin", "machine policy"}}},
    {"one origin as REG_SZ",
     {sz(hkcu, "allow-origin", "https://one.example")},
     {},
     "allow-origin = https://a.example\n",
     8780,
     {"https://one.example"},
     {{"allow-origin", "user policy"}}},
    {"an empty list allows no other origin",
     {multi_sz(hklm, "allow-origin", {})},
     {},
     "allow-origin = https://a.example\n",
     8780,
     {},
     {{"allow-origin", "machine policy"}}},
    {"a value named in another case",
     {dword(hklm, "Port", "8793")},
     {},
     nullptr,
     8793,
     {},
     {{"port", "machine policy"}}},
    {"a name of another version is ignored",
     {sz(hklm, "future-setting", "1"), dword(hklm, "port", "8794")},
     {},
     nullptr,
     8794,
     {},
     {{"port", "machine policy"}},
     "HKLM\\Software\\Policies\\zelkapp\\wshost\\future-setting: unknown setting, ignored (one of "
     "another version?)"},
    {"--help reads no policy",
     {binary(hklm, "port")},
     {"--help"},
     nullptr,
     8780,
     {},
     {{"port", "default"}}},
    {"a port out of range",
     {dword(hklm, "port", "70000")},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "port: port takes a whole number from 0 to 65535, not \"70000\""},
    {"a number for a text setting",
     {dword(hklm, "listen", "1")},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "listen: listen takes REG_SZ or REG_EXPAND_SZ, not REG_DWORD"},
    {"a list for a setting of one value",
     {multi_sz(hkcu, "port", {"1"})},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "port: port takes REG_DWORD, REG_QWORD, REG_SZ or REG_EXPAND_SZ, not REG_MULTI_SZ"},
    {"a type no setting takes",
     {binary(hklm, "allow-origin")},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "allow-origin: allow-origin takes REG_MULTI_SZ, REG_SZ or REG_EXPAND_SZ, not REG_BINARY"},
    {"an origin it refuses",
     {multi_sz(hklm, "allow-origin", {"https://ok.example", "*"})},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "allow-origin: allow-origin takes an origin such as https://app.example.com, not \"*\""},
    {"an address other machines reach",
     {sz(hklm, "listen", "0.0.0.0")},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "listen: listen takes a loopback address such as 127.0.0.1 or ::1, not \"0.0.0.0\": the "
     "Origin and Host checks are headers any program can forge, so only the loopback keeps other "
     "machines out"},
    {"a number that is not one",
     {sz(hkcu, "workers", "four")},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "workers: workers takes a whole number from 1 to 64, not \"four\""},
    {"a user's peer-check over the command line's",
     {sz(hkcu, "peer-check", "off")},
     {"--peer-check", "same-user"},
     nullptr,
     8780,
     {},
     {{"peer-check", "user policy"}}},
    {"a peer-check it does not know",
     {sz(hkcu, "peer-check", "nobody")},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "peer-check: peer-check takes same-user or off, not \"nobody\""},
    {"a setting of the command line only",
     {sz(hklm, "config", "C:\\w.ini")},
     {},
     nullptr,
     0,
     {},
     {},
     nullptr,
     "config: \"config\" cannot be given by policy"},
};

// A folder of its own for the settings file of one case, removed at its end.
struct scratch_folder {
  // Initialised before the constructor's body runs, so create_directories already has the complete
  // path. The random number keeps cases that run in parallel apart.
  fs::path path =
      fs::temp_directory_path() / ("wshost_policy_" + std::to_string(std::random_device{}()));
  scratch_folder() { fs::create_directories(path); }
  // Removal failures go into ec and are dropped, since an exception leaving a destructor would end
  // the test program.
  ~scratch_folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

class settings_by_policy : public ::testing::TestWithParam<policy_case> {};

TEST_P(settings_by_policy, wins_over_the_file_and_the_command_line_or_is_refused_with_its_key) {
  const policy_case& c = GetParam();
  scratch_folder folder;
  // A copy, because the row is const and shared, and the --config arguments may have to be added.
  std::vector<std::string> args = c.args;
  if (c.ini != nullptr) {
    const fs::path file = folder.path / "wshost.ini";
    std::ofstream(file, std::ios::binary) << c.ini;
    // Put in front of the row's own arguments. The file's path is known only now, which is why the
    // table holds the contents and not a --config argument.
    args.insert(args.begin(), {"--config", file.string()});
  }
  host_settings s;
  std::string error;
  // This overload takes the policy values as an argument, so the result depends on the row and not
  // on policies set on the machine that runs the test.
  const bool accepted = parse_settings(args, c.policy, s, error);
  if (c.error != nullptr) {
    ASSERT_FALSE(accepted);
    // Each refused row holds exactly one value, so the first one is the one at fault.
    const bool user = c.policy.front().source == setting_source::user_policy;
    EXPECT_EQ(error, std::string(user ? key_hkcu : key_hklm) + c.error);
    return;
  }
  ASSERT_TRUE(accepted) << error;
  EXPECT_EQ(s.port, c.port);
  EXPECT_EQ(s.allowed_origins, c.origins);
  const std::map<std::string, std::string> sources = settings_sources(s);
  // at() throws for a name that settings_sources does not report, which fails the test instead of
  // comparing with an empty string.
  for (const auto& expected : c.sources) EXPECT_EQ(sources.at(expected.first), expected.second);
  if (c.ignored == nullptr) {
    // Checked in each accepted row without an ignored line, so a known setting that was skipped as
    // unknown by mistake is noticed here.
    EXPECT_TRUE(s.ignored_policy.empty());
  } else {
    EXPECT_EQ(s.ignored_policy, std::vector<std::string>{c.ignored});
  }
}

INSTANTIATE_TEST_SUITE_P(cases, settings_by_policy, ::testing::ValuesIn(policy_cases),
                         case_name<policy_case>);

// /health names every setting a settings file may hold, and only those.
TEST(settings_sources, names_every_setting_a_file_may_hold) {
  // Settings that nothing has been parsed into, so every source reported must be "default".
  const std::map<std::string, std::string> sources = settings_sources(host_settings());
  // Counts the rows that must appear. Each of them is looked up in the loop, so an equal size at
  // the end proves that the map holds no further name; a lookup alone would miss extra ones.
  std::size_t file_settable = 0;
  for (const setting& row : setting_table()) {
    const auto found = sources.find(file_key(row));
    // Such a setting, for example config, can be given neither in a file nor by policy, so it must
    // be absent from the map.
    if (row.command_line_only) {
      EXPECT_EQ(found, sources.end()) << row.name;
      continue;
    }
    ++file_settable;
    // ASSERT, because the next line dereferences found, which is not allowed for end().
    ASSERT_NE(found, sources.end()) << row.name;
    EXPECT_EQ(found->second, "default");
  }
  EXPECT_EQ(sources.size(), file_settable);
}

TEST(settings_source_lines, name_each_setting_not_at_its_default_and_each_ignored_value) {
  host_settings s;
  std::string error;
  // With nothing set there is still one line, with its own wording, rather than an empty list.
  EXPECT_EQ(settings_source_lines(s),
            std::vector<std::string>{"setting sources: every setting has its default"});
  // One setting from each of three sources and one unknown name. The unknown one must not make the
  // call fail, only leave a line behind.
  ASSERT_TRUE(parse_settings({"--workers", "3"},
                             {dword(hklm, "port", "8790"), sz(hkcu, "allow-origin", "https://a.b"),
                              sz(hkcu, "other", "1")},
                             s, error))
      << error;
  // The order is part of the check: port and allow-origin come before workers. Settings share a
  // single line, while the ignored value gets a line of its own that starts with its full key.
  EXPECT_EQ(
      settings_source_lines(s),
      (std::vector<std::string>{
          "setting sources: port from machine policy, allow-origin from user policy, "
          "workers from command line; every other setting has its default",
          std::string(key_hkcu) + "other: unknown setting, ignored (one of another version?)"}));
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
