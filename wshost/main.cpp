// wshost: a local WebSocket server that loads mod_websocket_zelkapp.dll and
// serves its connections, a web root and /health on one loopback port. Reads
// the settings, takes standard output for the request log, loads and checks
// the module, then runs the network threads until Ctrl+C, when it closes
// every connection (each one gets its on_close) before it exits. Built with
// ZELKAPP_WINDOWLESS it is wshostw, the same host as a program without a
// console (the one started at log-on): its log goes to a file beside the
// request log, and a WM_CLOSE to its hidden stop window does what Ctrl+C does.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "wshost/config/settings.h"
#include "wshost/config/settings_policy.h"
#include "wshost/log/host_log.h"
#include "wshost/log/request_log_output.h"
#include "wshost/module/module_runner.h"
#include "wshost/module/module_table.h"
#include "wshost/net/peer_check.h"
#include "wshost/net/server.h"
#include "wshost/platform/module_library.h"
#include "wshost/platform/start_facts.h"
#ifdef ZELKAPP_WINDOWLESS
#include "wshost/platform/stop_window.h"
#endif
#ifdef _WIN32
#include "wshost/platform/browser_policy.h"
#include "wshost/platform/stop_hosts.h"
#include "wshost/platform/system_log.h"
#endif

namespace fs = std::filesystem;
namespace net = boost::asio;
using namespace zelkapp::wshost;

namespace {

fs::path absolute_setting(const std::string& value, const fs::path& fallback) {
  if (value.empty()) return fallback;
  return fs::absolute(fs::u8path(value));
}

// The settings as the host runs with them: the module, the web root and the
// working directory as absolute paths, the defaults beside the program, read
// before the host enters its working directory.
host_settings with_absolute_paths(host_settings settings) {
  const fs::path program_dir = program_folder();
  const fs::path module = absolute_setting(settings.module_path, program_dir / module_file_name);
  settings.module_path = module.u8string();
  settings.web_root = absolute_setting(settings.web_root, program_dir / "web").u8string();
  settings.work_dir = absolute_setting(settings.work_dir, module.parent_path()).u8string();
  return settings;
}

// The module reads COM.idl from the working directory, so it is entered before
// the module starts.
bool enter_work_dir(const host_settings& settings) {
  std::error_code fs_error;
  fs::current_path(fs::u8path(settings.work_dir), fs_error);
  if (fs_error) {
    log_line("cannot start: cannot enter the working directory " + settings.work_dir + ": " +
             fs_error.message());
    return false;
  }
  return true;
}

// What still lets the host run but deserves a line in the log; COM.idl and
// the main class have lines of their own in the banner.
void warn_about_setup(const host_settings& settings) {
  std::error_code fs_error;
  if (!fs::is_directory(fs::u8path(settings.web_root), fs_error)) {
    log_line("the web root " + settings.web_root + " is no folder: files are answered with 404");
  }
}

// Calls zelkapp_init; null when the table it returns is not one the host can use.
const zelkapp::callback_table* start_module(module_library& module, const host_settings& settings) {
  const void* started_table = module.start();
  const std::string table_error = check_callback_table(started_table);
  if (!table_error.empty()) {
    log_line("cannot start: " + settings.module_path + ": " + table_error);
    return nullptr;
  }
  return static_cast<const zelkapp::callback_table*>(started_table);
}

// Read in the working folder, as the module reads COM.idl there.
start_facts take_start_facts(const request_log_output& requests) {
  start_facts facts;
  facts.version = ZELKAPP_VERSION;
  facts.com_idl = read_com_idl("COM.idl");
  facts.main_class = main_class_registration();
  facts.request_log_dropped = [&requests] { return requests.dropped(); };
  return facts;
}

// Each request to stop takes the next step: the first closes every connection
// and lets ioc run out once they are gone; a second cuts them off without
// waiting for their answers (each still gets its on_close, so the module
// forgets none); a third stops at once. A request is a Ctrl+C (or SIGTERM,
// SIGBREAK) or, in the window-less host, a WM_CLOSE to its stop window. The
// steps run on the signal set's strand, as the signal handlers, the end of
// the shutdown and the window's requests come from any thread; taken_ and
// done_ are the strand's.
class stop_steps {
 public:
  stop_steps(net::io_context& ioc, server& srv)
      : ioc_(ioc), srv_(srv), signals_(net::make_strand(ioc), SIGINT, SIGTERM) {
#ifdef SIGBREAK
    signals_.add(SIGBREAK);
#endif
    wait_for_signal();
  }

  // From any thread.
  void request() {
    net::post(signals_.get_executor(), [this] { next(); });
  }

 private:
  void wait_for_signal() {
    signals_.async_wait([this](boost::system::error_code e, int) {
      if (e) return;  // cancelled once the shutdown is done
      next();
      if (!done_) wait_for_signal();
    });
  }

  void next() {
    switch (taken_++) {
      case 0:
        log_line("stopping");
        // Once every connection is gone, nothing but the signal set keeps ioc running.
        srv_.shutdown([this] {
          net::post(signals_.get_executor(), [this] {
            done_ = true;
            signals_.cancel();
          });
        });
        break;
      case 1:
        log_line("stopping without waiting for the pages");
        srv_.cut_all();
        break;
      default:
        ioc_.stop();
    }
  }

  net::io_context& ioc_;
  server& srv_;
  net::signal_set signals_;
  int taken_ = 0;
  bool done_ = false;
};

// Runs ioc on the calling thread and count - 1 more, until it runs out of work.
void run_network_threads(net::io_context& ioc, unsigned count) {
  const auto serve = [&ioc] { ioc.run(); };
  std::vector<std::thread> others;
  for (unsigned i = 1; i < count; ++i) others.emplace_back(serve);
  serve();
  for (std::thread& t : others) t.join();
}

// --workers threads, and one more for each connection whose call waits (on
// its user, or on a component that hangs) while every thread is inside one.
pool_limits worker_pool(const host_settings& settings) {
  pool_limits limits;
  limits.workers = settings.workers;
  limits.most = static_cast<unsigned>(settings.workers + settings.max_connections);
  return limits;
}

// The banner comes before the line that says the host listens, so whoever
// waits for that line has the whole banner.
void log_listening(const server& srv, const host_settings& settings, const start_facts& facts) {
  for (const std::string& line :
       start_banner(facts, settings.config_path, settings.work_dir, srv.allowed_origins()))
    log_line(line);
  log_line(srv.port_line());
  // Where each setting came from: a policy may have overridden what the file and command say.
  for (const std::string& line : settings_source_lines(settings)) log_line(line);
  log_line(peer_check_banner(settings, own_identity()));
  const net::ip::address& address = srv.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  log_line("listening on http://" + host + ":" + std::to_string(srv.port()) + "/ (module " +
           settings.module_path + ", web root " + settings.web_root + ", working directory " +
           settings.work_dir + ")");
}

// Waits for the module calls still running (the last on_close among them),
// then ends the workers and unloads the module.
int shut_down(module_runner& runner, std::unique_ptr<module_library> module) {
  if (!runner.wait_idle(std::chrono::seconds(10))) {
    log_line("module calls still running after 10 s; exiting without them");
    std::fflush(stdout);
    flush_log(log_flush_limit);
    std::_Exit(3);
  }
  runner.stop();
  module.reset();
  log_line("stopped");
  return 0;
}

int run(const host_settings& given) {
  const host_settings settings = with_absolute_paths(given);

  std::string error;
  // Before the module loads: its C runtime may take standard output's handle then.
  const std::unique_ptr<request_log_output> requests = request_log_output::start(settings, error);
  if (!requests) {
    log_line("cannot start: " + error);
    return 1;
  }
  std::unique_ptr<module_library> module =
      module_library::load(fs::u8path(settings.module_path), error);
  if (!module) {
    log_line("cannot start: " + error);
    return 1;
  }
  if (!enter_work_dir(settings)) return 1;
  warn_about_setup(settings);
  const start_facts facts = take_start_facts(*requests);
  const zelkapp::callback_table* table = start_module(*module, settings);
  if (!table) return 1;

  // The runner, the settings and the facts outlive ioc: once stopped, it still
  // holds handlers, and with them connections that refer to all three.
  module_runner runner(*table, worker_pool(settings), begin_module_thread, end_module_thread);
  net::io_context ioc(static_cast<int>(settings.network_threads));
  server srv(ioc, runner, settings, facts);
  if (!srv.listen(error)) {
    log_line(error);  // says that the host cannot listen, or that the port is taken
    return 1;
  }
  // The default request log's name carries the port, known now.
  if (!requests->listening_on(srv.port(), error)) {
    log_line("cannot start: " + error);
    return 1;
  }
  log_line("request log: " + requests->description());
  stop_steps stops(ioc, srv);
#ifdef ZELKAPP_WINDOWLESS
  // Declared after what its requests reach, so it is gone before they are.
  const std::unique_ptr<stop_window> window =
      stop_window::open([&stops] { stops.request(); }, error);
  if (!window) {
    log_line("cannot start: " + error);
    return 1;
  }
#endif
  srv.start_accepting();
  log_listening(srv, settings, facts);
  run_network_threads(ioc, settings.network_threads);
  const int status = shut_down(runner, std::move(module));
  requests->stop();
  return status;
}

#ifdef ZELKAPP_WINDOWLESS
// The window-less host has no standard error: its log goes to a file of its
// own, beside the request log or else in the default log folder. With none to
// be had the host stops, as it does for a request log it cannot open, and says
// why where a deployer still looks: the event log and the debugger's output.
// untold: the reason the host stops that it would have logged, if any.
bool log_to_file(const host_settings& settings, const std::string& untold) {
  host_log_places places;
  places.last_resorts = {[](const std::string& line) { report_to_event_log(line); },
                         [](const std::string& line) { report_to_debugger(line); }};
  return log_to_host_log_file(settings, places, untold);
}
#endif

// wshost --stop: what the MSI runs before it replaces or removes the folder's
// files. It stands alone, so that no settings file, bad or missing, keeps the
// hosts from being stopped.
bool asks_to_stop(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--stop") != args.end();
}

// The window-less hosts of this program's folder, each given the time it
// needs to close its connections (it waits 5 s at most for each page's
// closing handshake, 10 s for the module's calls) before it is ended.
// 0 when none is left running, 1 when one could not be stopped.
int stop_hosts_command(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "wshost: --stop takes no other setting\n");
    return 2;
  }
#ifdef _WIN32
  const fs::path folder = program_folder();
  const std::vector<host_stop> stops = stop_hosts_of_folder(folder, std::chrono::seconds(20));
  if (stops.empty()) std::printf("wshost: no host of %s runs\n", folder.u8string().c_str());
  int status = 0;
  for (const host_stop& s : stops) {
    const std::string host =
        s.program.u8string() + " (process " + std::to_string(s.process_id) + ")";
    switch (s.result) {
      case host_stop::outcome::stopped:
        std::printf("wshost: stopped %s\n", host.c_str());
        break;
      case host_stop::outcome::ended:
        std::printf("wshost: ended %s without its shutdown: %s\n", host.c_str(), s.reason.c_str());
        break;
      case host_stop::outcome::not_stopped:
        std::fprintf(stderr, "wshost: cannot stop %s: %s\n", host.c_str(), s.reason.c_str());
        status = 1;
        break;
    }
  }
  std::fflush(stdout);
  return status;
#else
  std::fprintf(stderr, "wshost: --stop stops the Windows program's hosts; this one has none\n");
  return 2;
#endif
}

// wshost --browser-policy check|write ORIGIN... | remove: what the MSI runs
// for ALLOWORIGINS and BROWSERPOLICY=1 (as the system, which may write HKLM).
// It stands alone, as --stop does. Every origin is read as --allow-origin
// reads it, and all of them before anything is written, so that a mistyped
// one fails the installation rather than each user's host at log-on.
bool asks_for_browser_policy(const std::vector<std::string>& args) {
  return std::find_if(args.begin(), args.end(), [](const std::string& a) {
           return a.rfind("--browser-policy", 0) == 0;
         }) != args.end();
}

// The origins of the arguments, each of which may hold several separated by
// commas, semicolons or spaces; false with the first one refused.
bool browser_policy_origins(const std::vector<std::string>& args, std::vector<std::string>& origins,
                            std::string& refused) {
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string::size_type begin = 0;
    const std::string& a = args[i];
    while (begin <= a.size()) {
      const std::string::size_type end = std::min(a.find_first_of(",; \t", begin), a.size());
      const std::string text = a.substr(begin, end - begin);
      begin = end + 1;
      if (text.empty()) continue;
      const std::string origin = normalize_origin(text);
      if (origin.empty()) {
        refused = text;
        return false;
      }
      if (std::find(origins.begin(), origins.end(), origin) == origins.end())
        origins.push_back(origin);
    }
  }
  return true;
}

int browser_policy_command(const std::vector<std::string>& args) {
  const std::string word = args.size() > 1 && args[0] == "--browser-policy" ? args[1] : "";
  if (word != "check" && word != "write" && word != "remove") {
    std::fprintf(stderr,
                 "wshost: --browser-policy comes first, then check, write or remove, and takes "
                 "no other setting\n");
    return 2;
  }
  if ((word == "remove") != (args.size() == 2)) {
    std::fprintf(stderr, "wshost: --browser-policy %s\n",
                 word == "remove" ? "remove takes no origin" : "check and write take origins");
    return 2;
  }
  std::vector<std::string> origins;
  std::string refused;
  if (!browser_policy_origins(args, origins, refused)) {
    const std::string reason =
        "wshost --browser-policy: \"" + refused +
        "\" is no origin: an allowed origin is http:// or https:// with a host and, if need be, "
        "a port (https://app.example.com), and nothing after it";
    std::fprintf(stderr, "%s\n", reason.c_str());
#ifdef _WIN32
    // The MSI's log shows only that the check failed; the event log says why.
    report_to_event_log(reason);
#endif
    return 2;
  }
  if (word == "check") {
    for (const std::string& o : origins) std::printf("wshost: origin %s\n", o.c_str());
    return 0;
  }
#ifdef _WIN32
  const browser_policy_outcome out =
      word == "write" ? write_browser_policy(origins) : remove_browser_policy();
  for (const std::string& line : out.lines) std::printf("wshost: %s\n", line.c_str());
  std::fflush(stdout);
  if (!out.ok) std::fprintf(stderr, "wshost: %s\n", out.error.c_str());
  return out.ok ? 0 : 1;
#else
  std::fprintf(stderr,
               "wshost: --browser-policy %s writes the Windows registry; this host has none\n",
               word.c_str());
  return 2;
#endif
}

// The host as main() runs it, up to the lines of its log still waiting.
int run_host(int argc, char** argv) {
  const std::vector<std::string> args = program_arguments(argc, argv);
  if (asks_to_stop(args)) return stop_hosts_command(args);
  if (asks_for_browser_policy(args)) return browser_policy_command(args);
  host_settings settings;
  std::string error;
  // An administrator's policy wins over the file and the command line.
  const bool parsed = parse_settings(args, read_policy_values(policy_subkey), settings, error);
#ifdef ZELKAPP_WINDOWLESS
  // Settings that cannot be read are reported in the file the defaults name.
  if (!log_to_file(parsed ? settings : default_settings(), parsed ? "" : "cannot start: " + error))
    return parsed ? 1 : 2;
  if (!parsed) {
    log_line("cannot start: " + error);
    return 2;
  }
#else
  if (!parsed) {
    std::fprintf(stderr, "wshost: %s\n", error.c_str());
    return 2;
  }
#endif
  if (settings.help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  try {
    return run(settings);
  } catch (const std::exception& e) {
    log_line(std::string("stopped by an error: ") + e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run_host(argc, argv);
  // The log's own thread writes its lines: the last ones, "stopped" among
  // them, are still on their way. A destination that takes nothing more is
  // not waited for long.
  flush_log(log_flush_limit);
  return status;
}
