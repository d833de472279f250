// Job: the host's settings, their safe defaults and the --help text, all read from one table.
// Owner: the caller owns the result.
// Threads: any; no locks.
#ifndef ZELKAPP_WSHOST_CONFIG_SETTINGS_H_
#define ZELKAPP_WSHOST_CONFIG_SETTINGS_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelkapp {
namespace wshost {

// Where a setting's value came from, in the order of precedence: each one
// wins over those before it. The command line wins over the settings file,
// and a policy (an administrator's) over both.
enum class setting_source { defaults, file, command_line, user_policy, machine_policy };

// "default", "file", "command line", "user policy", "machine policy": the
// words /health and the banner use.
const char* source_name(setting_source source);

struct host_settings {
  // Every field starts at its default from the settings table.
  host_settings();

  std::string listen_address;
  unsigned short port{};                     // 0: any free port, printed at start
  unsigned ports{};                          // how many from port on the host may take
  std::string module_path;                   // empty: mod_websocket_zelkapp.dll beside the program
  std::string work_dir;                      // empty: the module's folder (it reads COM.idl there)
  std::string web_root;                      // empty: the folder "web" beside the program
  std::vector<std::string> allowed_origins;  // besides the host's own origins
  // "same-user": a connection is served only when the process at its other
  // end runs as this host's user in its session; "off": any is.
  std::string peer_check;
  std::size_t max_message_size{};
  std::size_t max_connections{};
  std::size_t max_http_connections{};
  std::size_t max_queued_bytes{};
  unsigned network_threads{};
  unsigned workers{};
  std::string request_log;  // empty: requests-PORT.log in the user's folder; "-": standard output
  unsigned long long request_log_size{};
  std::string config_path;  // the settings file read before the command line; empty: none
  bool help{};
  // wshost --stop: stop the window-less hosts of this program's folder, and run none.
  bool stop{};
  // wshost --browser-policy check|write|remove: the MSI's origins and browser policies
  // (main.cpp), and no host.
  std::string browser_policy;

  // Where each setting that is not at its default came from, by the setting's
  // name in a settings file ("port"); a setting not named here has its default.
  std::map<std::string, setting_source> sources;
  // Policy values the host does not know and so ignores, each
  // "KEY\NAME: reason", for the banner.
  std::vector<std::string> ignored_policy;
};

// One row of the settings table.
struct setting {
  enum class kind {
    flag,     // takes no value
    path,     // any text
    address,  // a loopback IP address
    origin,   // an origin, normalized and added to a list
    number,   // a whole number from low to high
    choice,   // one of the words of choices
  };
  // The numbers are every unsigned type rather than std::size_t, which is one
  // of them and would clash with unsigned on 32-bit Windows.
  using field = std::variant<bool host_settings::*, std::string host_settings::*,
                             std::vector<std::string> host_settings::*,
                             unsigned short host_settings::*, unsigned host_settings::*,
                             unsigned long host_settings::*, unsigned long long host_settings::*>;

  std::string_view name;         // "--port"
  std::string_view other_names;  // for a flag: its short spellings, separated by spaces
  std::string_view value_name;   // "N" in "--port N"
  kind type;
  field target;
  // Read like a value given on the command line; empty: the field stays empty.
  std::string_view default_text;
  unsigned long long low;
  unsigned long long high;
  // Its lines in --help; "{default}" stands for default_text.
  std::string_view help;
  // --config and --help mean nothing inside a settings file.
  bool command_line_only = false;
  // For a choice: the words it takes, separated by spaces, the default first.
  std::string_view choices;
};

// The words of a choice row, in the order of the table.
std::vector<std::string> choice_words(const setting& row);

// Whether the host looks up who is connecting and serves only its own user.
bool peer_check_on(const host_settings& settings);

// The setting's name in a settings file and in the policy key: its name without "--".
std::string file_key(const setting& row);

// A setting that may be given more than once, each value adding to a list.
bool repeatable(const setting& row);

// The row named "--name" (or by one of its other names); null when none is.
const setting* find_setting(std::string_view name);

// Reads value as the row's kind and stores it; false with a one-line reason
// that calls the setting shown_name ("--port" on the command line, "port" in
// a file). The command line and the settings file both read values here.
bool apply_setting(const setting& row, const std::string& value, std::string_view shown_name,
                   host_settings& settings, std::string& error);

// The one table, in settings.cpp, that holds every setting once (name, field, default, limits,
// help); the command line, the settings file (settings_file.h), the defaults and --help all read
// it.
// Every setting, in the order --help lists them.
const std::vector<setting>& setting_table();

// What a host_settings holds before any argument is read.
const host_settings& default_settings();

// Parsing is a function of the argument list and of the file that --config names, so every
// setting and every refusal is tested without starting a server.
// Reads the arguments after the program name ("--name value" or "--name=value").
// When they name a settings file (--config), it is read first and the command
// line wins: a setting given on both takes the command line's value, and a
// list given on the command line (--allow-origin) replaces the file's.
// Returns false with a one-line reason in error for anything it cannot accept
// (for the file: "FILE:LINE: reason").
bool parse_settings(const std::vector<std::string>& args, host_settings& settings,
                    std::string& error);

// The same with the values of the policy keys (settings_policy.h) on top: a
// setting given by policy wins over the command line and the file, and a list
// given by policy replaces theirs. Refused values are reported with their key:
// "HKLM\Software\Policies\zelkapp\wshost\port: reason".
struct policy_value;
bool parse_settings(const std::vector<std::string>& args, const std::vector<policy_value>& policy,
                    host_settings& settings, std::string& error);

// Where each setting a settings file may hold came from, by its file key:
// what /health answers as "settings_source".
std::map<std::string, std::string> settings_sources(const host_settings& settings);

// The banner's line on the settings that are not at their defaults and where
// each came from, then a line for each policy value ignored.
std::vector<std::string> settings_source_lines(const host_settings& settings);

// Lists every setting with its default.
std::string help_text();

// Lower case without a trailing "/", as browsers send the Origin header;
// empty when the text is not "http://..." or "https://..." with a host.
std::string normalize_origin(const std::string& origin);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_CONFIG_SETTINGS_H_
