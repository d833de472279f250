#include "wshost/settings.h"

#include <cctype>
#include <limits>

namespace zelkapp {
namespace wshost {
namespace {

bool read_number(const std::string& text, unsigned long long low, unsigned long long high,
                 unsigned long long& value) {
  if (text.empty() || text.size() > 19) return false;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long long>(c - '0');
  }
  if (v < low || v > high) return false;
  value = v;
  return true;
}

template <class T>
bool set_number(const std::string& name, const std::string& text, unsigned long long low,
                unsigned long long high, T& target, std::string& error) {
  unsigned long long v = 0;
  if (!read_number(text, low, high, v)) {
    error = name + " takes a whole number from " + std::to_string(low) + " to " +
            std::to_string(high) + ", not \"" + text + "\"";
    return false;
  }
  target = static_cast<T>(v);
  return true;
}

}  // namespace

std::string normalize_origin(const std::string& origin) {
  std::string o;
  for (char c : origin) o += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!o.empty() && o.back() == '/') o.pop_back();
  const std::string::size_type scheme_end = o.find("://");
  if (scheme_end == std::string::npos) return "";
  const std::string scheme = o.substr(0, scheme_end);
  const std::string rest = o.substr(scheme_end + 3);
  if ((scheme != "http" && scheme != "https") || rest.empty()) return "";
  for (char c : rest) {
    if (c == '/' || c == '?' || c == '#' || c == '@' || std::isspace(static_cast<unsigned char>(c)))
      return "";
  }
  return o;
}

bool parse_settings(const std::vector<std::string>& args, host_settings& s, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    const std::string::size_type eq = name.find('=');
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "--help" || name == "-h" || name == "/?") {
      s.help = true;
      continue;
    }
    static const char* const valued[] = {
        "--listen",       "--port",        "--module",          "--workdir",          "--web-root",
        "--allow-origin", "--max-message", "--max-connections", "--max-queued-bytes", "--workers"};
    bool known = false;
    for (const char* v : valued) known = known || name == v;
    if (!known) {
      error = "unknown setting \"" + name + "\" (--help lists them)";
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (name == "--listen") {
      if (value.empty()) {
        error = "--listen needs an address";
        return false;
      }
      s.listen_address = value;
    } else if (name == "--port") {
      if (!set_number(name, value, 0, 65535, s.port, error)) return false;
    } else if (name == "--module") {
      s.module_path = value;
    } else if (name == "--workdir") {
      s.work_dir = value;
    } else if (name == "--web-root") {
      s.web_root = value;
    } else if (name == "--allow-origin") {
      const std::string o = normalize_origin(value);
      if (o.empty()) {
        error =
            "--allow-origin takes an origin such as https://app.example.com, not \"" + value + "\"";
        return false;
      }
      s.allowed_origins.push_back(o);
    } else if (name == "--max-message") {
      if (!set_number(name, value, 1, 256ull * 1024 * 1024, s.max_message_size, error))
        return false;
    } else if (name == "--max-connections") {
      if (!set_number(name, value, 1, 100000, s.max_connections, error)) return false;
    } else if (name == "--max-queued-bytes") {
      if (!set_number(name, value, 1, 1024ull * 1024 * 1024, s.max_queued_bytes, error))
        return false;
    } else if (name == "--workers") {
      if (!set_number(name, value, 1, 64, s.workers, error)) return false;
    }
  }
  return true;
}

std::string help_text() {
  const host_settings d;
  return "wshost: a local WebSocket server that loads mod_websocket_zelkapp.dll.\n"
         "Serves WebSocket connections and the static files of a web root on one port.\n"
         "\n"
         "Usage: wshost [settings]\n"
         "\n"
         "  --listen ADDR           address to listen on (default " +
         d.listen_address +
         ", loopback only)\n"
         "  --port N                port (default " +
         std::to_string(d.port) +
         "; 0 picks a free port)\n"
         "  --module PATH           the module DLL (default mod_websocket_zelkapp.dll beside\n"
         "                          this program)\n"
         "  --workdir DIR           working directory, where the module reads COM.idl\n"
         "                          (default the module's folder)\n"
         "  --web-root DIR          folder of static files served over HTTP (default the folder\n"
         "                          \"web\" beside this program)\n"
         "  --allow-origin ORIGIN   also accept WebSocket connections from pages of this origin,\n"
         "                          e.g. https://app.example.com; may be given more than once.\n"
         "                          The host's own origins (http://127.0.0.1:PORT,\n"
         "                          http://localhost:PORT) are always accepted; any other\n"
         "                          origin is answered with 403\n"
         "  --max-message BYTES     largest message accepted (default " +
         std::to_string(d.max_message_size) +
         "); a larger one closes\n"
         "                          the connection with 1009\n"
         "  --max-connections N     most WebSocket connections open at once (default " +
         std::to_string(d.max_connections) +
         ");\n"
         "                          more are answered with 503\n"
         "  --max-queued-bytes N    bytes waiting to be sent on one connection before it is\n"
         "                          closed (default " +
         std::to_string(d.max_queued_bytes) +
         ")\n"
         "  --workers N             threads that call the module (default " +
         std::to_string(d.workers) +
         ")\n"
         "  --help                  this text\n"
         "\n"
         "Requests whose Host header is not 127.0.0.1, localhost or [::1] with this port are\n"
         "answered with 403. GET /health answers the host's state as JSON. Ctrl+C stops the\n"
         "host, closing every connection.\n";
}

}  // namespace wshost
}  // namespace zelkapp
