/*
 * Builds one host_settings out of built-in defaults, an optional settings file, command-line
 * arguments and policy values, in that order, a later one winning over an earlier one. A single
 * table drives it: a row ties a name to a member of host_settings, with its kind, default, limits
 * and help, and the constructor, the parser, the source report and the help text loop over those
 * rows. Arguments are first split into pairs of row and value, then tried on a scratch copy, then
 * applied again over the file's values. The caller's settings are replaced only when the whole
 * merge has succeeded.
 */
#include "wshost/config/settings.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <type_traits>

#include "common/lower_case.h"
#include "wshost/config/settings_file.h"
#include "wshost/config/settings_policy.h"

namespace zelkapp {
namespace wshost {
namespace {

// Takes plain decimal digits only and checks both limits, which are inclusive. On false, value is
// left as it was.
bool read_number(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long& value) {
  // The length cap is what rules out overflow: the largest 19-digit number, 9999999999999999999,
  // is still below the 64-bit maximum of 18446744073709551615. Leading zeros count towards the 19.
  if (text.empty() || text.size() > 19) return false;
  unsigned long long v = 0;
  for (char c : text) {
    // Signs, spaces and hex prefixes end here, so "+80", " 80" and "0x50" are refused.
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long long>(c - '0');
  }
  if (v < low || v > high) return false;
  value = v;
  return true;
}

// Reads into a 64-bit number first, so the limits are checked before the value is narrowed to the
// field's type T. On false only error has changed.
template <class T>
bool set_number(const std::string& name, const std::string& text, unsigned long long low,
                unsigned long long high, T& target, std::string& error) {
  unsigned long long v = 0;
  if (!read_number(text, low, high, v)) {
    error = name + " takes a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", not \"" + text + "\"";
    return false;
  }
  // The cast keeps the value only while the row's high limit fits in T; check that when raising a
  // limit or changing a field's type.
  target = static_cast<T>(v);
  return true;
}

// 127.0.0.0/8 or ::1. The Origin and Host checks read headers that any
// program can write, so only the loopback keeps other machines away. The
// text must be the address's usual form, as pages will write it: Windows
// would also read "127.0.0.1:80" or "[::1]".
bool loopback_address(const std::string& text) {
  // The overload with an error code reports malformed text through ec; the one without would
  // throw.
  boost::system::error_code ec;
  const boost::asio::ip::address address = boost::asio::ip::make_address(text, ec);
  // Comparing with to_string() is what demands the usual form: "0:0:0:0:0:0:0:1" parses and is a
  // loopback address, but prints as "::1" and so is refused.
  return !ec && address.is_loopback() && address.to_string() == text;
}

}  // namespace

std::string normalize_origin(const std::string& origin) {
  std::string o = lower_case(origin);
  if (!o.empty() && o.back() == '/') o.pop_back();
  const std::string::size_type scheme_end = o.find("://");
  if (scheme_end == std::string::npos) return "";
  const std::string scheme = o.substr(0, scheme_end);
  const std::string rest = o.substr(scheme_end + 3);
  if ((scheme != "http" && scheme != "https") || rest.empty()) return "";
  for (char c : rest) {
    // An origin ends after host and port, so a path, query, fragment or user part is refused. The
    // cast is needed because isspace is undefined for a negative char, as UTF-8 bytes can be.
    if (c == '/' || c == '?' || c == '#' || c == '@' || std::isspace(static_cast<unsigned char>(c)))
      return "";
  }
  return o;
}

// Row order matters to readers: the help text and the source line follow it. A new setting needs a
// row here and a field in host_settings that the row points to.
const std::vector<setting>& setting_table() {
  using kind = setting::kind;
  using s = host_settings;
  // Built on the first call and constant from then on, so pointers to rows, as find_setting
  // returns them, stay good until the program exits.
  static const std::vector<setting> rows = {
      // name, other names, value name, kind, field, default, low, high, help
      {"--listen", "", "ADDR", kind::address, &s::listen_address, "127.0.0.1", 0, 0,
       "loopback address to listen on (default {default}): 127.x.x.x\n"
       "or ::1; pages name it, or localhost for 127.0.0.1 and ::1.\n"
       "Other addresses are refused"},
      {"--port", "", "N", kind::number, &s::port, "8780", 0, 65535,
       "port, the first of --ports (default {default}; 0 picks a free\n"
       "port)"},
      {"--ports", "", "N", kind::number, &s::ports, "1", 1, 1000,
       "how many ports from --port on the host may take (default\n"
       "{default}): it listens on the first free one, so that each\n"
       "user of a shared machine gets a host of their own; pages\n"
       "find it by asking each port's /health. Ignored with --port 0"},
      {"--module", "", "PATH", kind::path, &s::module_path, "", 0, 0,
       "the module DLL (default mod_websocket_zelkapp.dll beside\n"
       "this program)"},
      {"--workdir", "", "DIR", kind::path, &s::work_dir, "", 0, 0,
       "working directory, where the module reads COM.idl\n"
       "(default the module's folder)"},
      {"--web-root", "", "DIR", kind::path, &s::web_root, "", 0, 0,
       "folder of static files served over HTTP (default the folder\n"
       "\"web\" beside this program)"},
      {"--allow-origin", "", "ORIGIN", kind::origin, &s::allowed_origins, "", 0, 0,
       "also accept WebSocket connections from pages of this origin,\n"
       "e.g. https://app.example.com; may be given more than once.\n"
       "The host's own origins (http://ADDR:PORT for the --listen\n"
       "address, [::1] in brackets, and http://localhost:PORT for\n"
       "127.0.0.1 and ::1) are always accepted; any other origin\n"
       "is answered with 403"},
      {"--peer-check", "", "WHICH", kind::choice, &s::peer_check, "same-user", 0, 0,
       "who may connect (default {default}): same-user serves a\n"
       "connection only when the program at its other end runs as\n"
       "this host's user in this host's session (the first request\n"
       "of each connection waits for the lookup); off serves any\n"
       "program of this machine",
       false, "same-user off"},
      {"--max-message", "", "BYTES", kind::number, &s::max_message_size, "1048576", 1,
       256ull * 1024 * 1024,
       "largest message accepted (default {default}); a larger one closes\n"
       "the connection with 1009"},
      {"--max-connections", "", "N", kind::number, &s::max_connections, "256", 1, 100000,
       "most WebSocket connections open at once (default {default});\n"
       "more are answered with 503"},
      {"--max-http-connections", "", "N", kind::number, &s::max_http_connections, "64", 1, 10000,
       "most connections still in their HTTP phase (accepted, not\n"
       "yet a WebSocket) at once (default {default}); more wait, and\n"
       "once every place has been taken for 1 s they are closed at\n"
       "once. One that sends nothing is closed after 30 s"},
      {"--max-queued-bytes", "", "N", kind::number, &s::max_queued_bytes, "4194304", 1,
       1024ull * 1024 * 1024,
       "bytes waiting to be sent on one connection before it is\n"
       "closed (default {default})"},
      {"--network-threads", "", "N", kind::number, &s::network_threads, "4", 1, 64,
       "threads that serve the sockets (default {default}); every\n"
       "connection is served by one of them at a time"},
      {"--workers", "", "N", kind::number, &s::workers, "4", 1, 64,
       "threads that call the module (default {default}); while\n"
       "every one is inside a call, more are started, up to one for\n"
       "each connection, and end when idle"},
      {"--request-log", "", "PATH", kind::path, &s::request_log, "", 0, 0,
       "file that receives the module's request and reply texts,\n"
       "appended to; - sends them to this program's standard output\n"
       "(default requests-PORT.log, named for the port, in the folder\n"
       "wshost of the user's local application data; the host logs\n"
       "the path once it listens)"},
      {"--request-log-size", "", "BYTES", kind::number, &s::request_log_size, "10485760", 4096,
       1024ull * 1024 * 1024 * 1024,
       "largest size of the request log file (default {default}); a\n"
       "file that would pass it becomes PATH.1, replacing the older\n"
       "one, and a new file is started"},
      {"--config", "", "PATH", kind::path, &s::config_path, "", 0, 0,
       "settings file, read before the settings given here: JSON\n"
       "(one object) or INI (name = value lines), with the names of\n"
       "this list without \"--\", e.g. port = 8781. Settings given\n"
       "here win; --allow-origin given here replaces the file's list.\n"
       "Relative paths in the file are read from the file's folder",
       true},
      {"--stop", "", "", kind::flag, &s::stop, "", 0, 0,
       "stop every window-less host (wshostw) whose program is in\n"
       "this program's folder, through its stop window, and exit\n"
       "(1 when one could not be stopped); takes no other setting",
       true},
      {"--browser-policy", "", "check|write|remove", kind::path, &s::browser_policy, "", 0, 0,
       "check ORIGIN... (each argument one or more origins separated\n"
       "by commas or semicolons): exit 2 naming the first that\n"
       "--allow-origin would refuse; write ORIGIN...: check them and\n"
       "put them in Chrome's and Edge's local-network policies under\n"
       "HKLM\\Software\\Policies, beside the values there, in place of\n"
       "those written before; remove: take away what write added. The\n"
       "machine-wide MSI runs it; takes no other setting",
       true},
      {"--help", "-h /?", "", kind::flag, &s::help, "", 0, 0, "this text", true},
  };
  return rows;
}

namespace {

// Compares exactly, case included, with the row's main name and then with each of its
// space-separated other names: "-h /?" is tried as "-h", then as "/?".
bool named(const setting& row, std::string_view name) {
  if (name == row.name) return true;
  std::string_view others = row.other_names;
  while (!others.empty()) {
    const std::string_view::size_type space = others.find(' ');
    if (others.substr(0, space) == name) return true;
    // The last word has no space after it. Without the test for npos, npos + 1 would wrap to 0 and
    // the loop would try the same word for ever.
    others = space == std::string_view::npos ? std::string_view() : others.substr(space + 1);
  }
  return false;
}

}  // namespace

// Drops the leading "--", so "--max-message" gives "max-message". Row names must therefore start
// with those two characters.
std::string file_key(const setting& row) { return std::string(row.name.substr(2)); }

// Splits the row's choices at single spaces, keeping their order: "same-user off" gives
// "same-user" and "off". A row without choices gives an empty list.
std::vector<std::string> choice_words(const setting& row) {
  std::vector<std::string> words;
  std::string_view rest = row.choices;
  while (!rest.empty()) {
    const std::string_view::size_type space = rest.find(' ');
    words.emplace_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return words;
}

// Anything but the exact word "off" counts as on, so an unexpected value leaves the check running.
bool peer_check_on(const host_settings& settings) { return settings.peer_check != "off"; }

// The type of the field decides, not a mark in the row: a setting may be repeated when its target
// is a list of strings.
bool repeatable(const setting& row) {
  return std::holds_alternative<std::vector<std::string> host_settings::*>(row.target);
}

// Returns null for an unknown name; otherwise a pointer into the static table, which the caller
// must not free.
const setting* find_setting(std::string_view name) {
  const std::vector<setting>& table = setting_table();
  const auto row =
      std::find_if(table.begin(), table.end(), [&](const setting& r) { return named(r, name); });
  return row == table.end() ? nullptr : &*row;
}

// Checks one value and stores it in the field that the row points to. The type of that field picks
// the branch below, and the row's kind adds checks for strings. On false, error names the setting
// by shown_name, so a caller can use its own spelling, and the field is unchanged.
bool apply_setting(const setting& row, const std::string& value, std::string_view shown_name,
                   host_settings& s, std::string& error) {
  const std::string name(shown_name);
  return std::visit(
      [&](auto member) {
        auto& target = s.*member;
        using field_type = std::remove_reference_t<decltype(target)>;
        // The value is not read here: a flag is on once it is given.
        if constexpr (std::is_same_v<field_type, bool>) {
          target = true;
          return true;
        } else if constexpr (std::is_same_v<field_type, std::string>) {
          if (row.type == setting::kind::choice) {
            const std::vector<std::string> words = choice_words(row);
            if (std::find(words.begin(), words.end(), value) == words.end()) {
              std::string list;
              // Joins the words for the message, as in "--peer-check takes same-user or off, not
              // "on"".
              for (const std::string& w : words) list += (list.empty() ? "" : " or ") + w;
              error = name + " takes " + list + ", not \"" + value + "\"";
              return false;
            }
          }
          // Empty text gets its own message; the loopback test would refuse it too, but quote an
          // empty address.
          if (row.type == setting::kind::address && value.empty()) {
            error = name + " needs an address";
            return false;
          }
          if (row.type == setting::kind::address && !loopback_address(value)) {
            error = name + " takes a loopback address such as 127.0.0.1 or ::1, not \"" + value +
                    "\": the Origin and Host checks are headers any program can forge, so only "
                    "the loopback keeps other machines out";
            return false;
          }
          // Paths arrive here unchecked and are stored as given, the empty string included.
          target = value;
          return true;
        } else if constexpr (std::is_same_v<field_type, std::vector<std::string>>) {
          const std::string o = normalize_origin(value);
          if (o.empty()) {
            error =
                name + " takes an origin such as https://app.example.com, not \"" + value + "\"";
            return false;
          }
          // Adds to the list rather than replacing it, and keeps duplicates. That is why
          // parse_settings has to clear a list before the command line can override the file's.
          target.push_back(o);
          return true;
        } else {
          return set_number(name, value, row.low, row.high, target, error);
        }
      },
      row.target);
}

// Sends the defaults through the same checks as given values, so the table is the one place to
// change them. No source is noted, which the reports read as "default".
host_settings::host_settings() {
  for (const setting& row : setting_table()) {
    // Skipping empty defaults is necessary, not a shortcut: applying the row of "--stop" would
    // switch that flag on, and an empty origin would be refused.
    if (row.default_text.empty()) continue;
    std::string error;
    // The result is not looked at, so a default in the table must pass its own row's limits and
    // checks; one that fails leaves the field at its initial value.
    apply_setting(row, std::string(row.default_text), row.name, *this, error);
  }
}

const host_settings& default_settings() {
  static const host_settings defaults;
  return defaults;
}

namespace {

// One setting as the command line gives it.
struct given_setting {
  // Points into setting_table() and is not null: split_arguments gives up on an unknown name
  // before it stores anything for it.
  const setting* row;
  std::string value;
};

// Splits the arguments into settings and their values; nothing is stored yet.
bool split_arguments(const std::vector<std::string>& args, std::vector<given_setting>& given,
                     std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    const std::string::size_type eq = name.find('=');
    // Only names with "--" are split, at the first "=", so a value may hold more of them:
    // "--web-root=C:\a=b" gives the value "C:\a=b".
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      // Tells "--module=", an empty value that was given, from "--module", whose value is the next
      // argument.
      has_value = true;
    }
    const setting* row = find_setting(name);
    if (row == nullptr) {
      error = "unknown setting \"" + name + "\" (--help lists them)";
      return false;
    }
    if (row->type != setting::kind::flag && !has_value) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      // Consumes the next argument whatever it starts with, which lets "--request-log -" through.
      value = args[++i];
    }
    given.push_back({row, value});
  }
  return true;
}

// Applies in the order given, so the last of several values wins for a single field while lists
// collect them. It stops at the first fault with the earlier values already stored; callers
// therefore pass a copy.
bool apply_all(const std::vector<given_setting>& given, host_settings& s, std::string& error) {
  for (const given_setting& g : given) {
    if (!apply_setting(*g.row, g.value, g.row->name, s, error)) return false;
  }
  return true;
}

// Must run after the file has been read, so that the command line's mark replaces one already
// there for the same setting.
void note_given(const std::vector<given_setting>& given, host_settings& s) {
  for (const given_setting& g : given) s.sources[file_key(*g.row)] = setting_source::command_line;
}

// Empties the lists that the command line gives, so that its values replace
// the file's instead of adding to them.
void clear_lists_given(const std::vector<given_setting>& given, host_settings& s) {
  for (const given_setting& g : given) {
    // The test also guards std::get, which throws when the row points to a field of another type.
    if (repeatable(*g.row))
      (s.*std::get<std::vector<std::string> host_settings::*>(g.row->target)).clear();
  }
}

}  // namespace

// The same parse with no policy values.
bool parse_settings(const std::vector<std::string>& args, host_settings& s, std::string& error) {
  return parse_settings(args, {}, s, error);
}

// On failure s stays as the caller passed it, because the work is done on two copies.
bool parse_settings(const std::vector<std::string>& args, const std::vector<policy_value>& policy,
                    host_settings& s, std::string& error) {
  std::vector<given_setting> given;
  if (!split_arguments(args, given, error)) return false;
  // The command line's own faults come first, and --help needs no file.
  host_settings from_command_line = s;
  if (!apply_all(given, from_command_line, error)) return false;
  // Help wins once the command line itself is sound: neither the file nor the policy is looked at,
  // so a bad --config path cannot hide the help text.
  if (from_command_line.help) {
    s = std::move(from_command_line);
    return true;
  }
  // Starts again from s, not from the scratch copy, which already holds the command line's
  // origins; applying them a second time would list each twice.
  host_settings merged = s;
  if (!from_command_line.config_path.empty()) {
    if (!read_settings_file(from_command_line.config_path, merged, error)) return false;
    // With one origin in the file and another in --allow-origin, the file's is dropped here and
    // only the second remains. Clearing must come between reading the file and applying the
    // arguments.
    clear_lists_given(given, merged);
  }
  // The second pass puts the arguments over the file's values: port 8781 in the file and "--port
  // 9000" end as 9000.
  if (!apply_all(given, merged, error)) return false;
  note_given(given, merged);
  // Comes last so that policy wins over both the file and the command line. A failure here still
  // leaves s untouched.
  if (!apply_policy(policy, merged, error)) return false;
  s = std::move(merged);
  return true;
}

const char* source_name(setting_source source) {
  switch (source) {
    case setting_source::defaults:
      return "default";
    case setting_source::file:
      return "file";
    case setting_source::command_line:
      return "command line";
    case setting_source::user_policy:
      return "user policy";
    case setting_source::machine_policy:
      return "machine policy";
  }
  // Reached only by a value that no case names. With no default label in the switch, compilers can
  // warn when a new source is added without its text.
  return "default";
}

// Lists every setting a file may hold, by its file name; one without a noted source is reported as
// "default".
std::map<std::string, std::string> settings_sources(const host_settings& s) {
  std::map<std::string, std::string> sources;
  for (const setting& row : setting_table()) {
    if (row.command_line_only) continue;
    const auto found = s.sources.find(file_key(row));
    sources[file_key(row)] =
        source_name(found == s.sources.end() ? setting_source::defaults : found->second);
  }
  return sources;
}

// The first line names only the settings with a noted source, such as "setting sources: port from
// file, workers from command line; every other setting has its default". Messages about ignored
// policy values follow as lines of their own.
std::vector<std::string> settings_source_lines(const host_settings& s) {
  std::string given;
  for (const setting& row : setting_table()) {
    const auto found = s.sources.find(file_key(row));
    if (row.command_line_only || found == s.sources.end()) continue;
    // The first entry brings the space after "setting sources:", later ones a comma, so an empty
    // text still means that nothing was noted.
    given += (given.empty() ? " " : ", ") + file_key(row) + " from " + source_name(found->second);
  }
  std::vector<std::string> lines{given.empty() ? "setting sources: every setting has its default"
                                               : "setting sources:" + given +
                                                     "; every other setting has its default"};
  lines.insert(lines.end(), s.ignored_policy.begin(), s.ignored_policy.end());
  return lines;
}

std::string help_text() {
  constexpr std::size_t name_width = 24;
  // Two spaces of margin plus the name column: the help texts start 26 characters in.
  const std::string indent(2 + name_width, ' ');
  std::string text =
      "wshost: a local WebSocket server that loads mod_websocket_zelkapp.dll.\n"
      "Serves WebSocket connections and the static files of a web root on one port.\n"
      "\n"
      "Usage: wshost [settings]\n"
      "\n";
  for (const setting& row : setting_table()) {
    std::string left(row.name);
    if (!row.value_name.empty()) left += " " + std::string(row.value_name);
    // A name too long for its column gets a line of its own.
    if (left.size() >= name_width) left += "\n" + indent;
    // Pads a short name, so "--listen ADDR" with 13 characters gets 11 spaces. The max keeps
    // resize from cutting a long one, which by now ends in a line break and the indent. At exactly
    // 24 characters, as with "--request-log-size BYTES", a name counts as long, since no space
    // would be left before the help.
    left.resize(std::max(left.size(), name_width), ' ');
    std::string help(row.help);
    const std::string::size_type mark = help.find("{default}");
    // The 9 is the length of "{default}". Only the first mark in a help text is replaced, so a row
    // should use it once.
    if (mark != std::string::npos) help.replace(mark, 9, row.default_text);
    text += "  " + left;
    // Each line break in the help is followed by the indent, which keeps wrapped lines in the help
    // column.
    for (char c : help) text += c == '\n' ? "\n" + indent : std::string(1, c);
    text += "\n";
  }
  return text +
         "\n"
         "Requests whose Host header is not the --listen address (or localhost, for 127.0.0.1\n"
         "and ::1) with this port are answered with 403, and requests that give Host or Origin\n"
         "twice with 400. GET /health answers the host's state as JSON. Ctrl+C stops the\n"
         "host, closing every connection.\n"
         "\n"
         "Values under HKLM and HKCU\\Software\\Policies\\zelkapp\\wshost (settings by policy),\n"
         "named as in a settings file, win over the command line and the file; the machine's\n"
         "over the user's.\n";
}

}  // namespace wshost
}  // namespace zelkapp
