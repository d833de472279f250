// The host's command-line settings, their safe defaults and the --help text.
// Parsing is a pure function of the argument list, so every setting and every
// refusal is tested without starting a server. The caller owns the result.
#ifndef ZELKAPP_WSHOST_SETTINGS_H_
#define ZELKAPP_WSHOST_SETTINGS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

struct host_settings {
  std::string listen_address = "127.0.0.1";
  unsigned short port = 8780;  // 0: any free port, printed at start
  std::string module_path;     // empty: mod_websocket_zelkapp.dll beside the program
  std::string work_dir;        // empty: the module's folder (it reads COM.idl from there)
  std::string web_root;        // empty: the folder "web" beside the program
  std::vector<std::string> allowed_origins;  // besides the host's own origins
  std::size_t max_message_size = 1024 * 1024;
  std::size_t max_connections = 256;
  std::size_t max_queued_bytes = 4 * 1024 * 1024;
  unsigned workers = 4;
  bool help = false;
};

// Reads the arguments after the program name ("--name value" or "--name=value").
// Returns false with a one-line reason in error for anything it cannot accept.
bool parse_settings(const std::vector<std::string>& args, host_settings& settings,
                    std::string& error);

// Lists every setting with its default.
std::string help_text();

// Lower case without a trailing "/", as browsers send the Origin header;
// empty when the text is not "http://..." or "https://..." with a host.
std::string normalize_origin(const std::string& origin);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_SETTINGS_H_
