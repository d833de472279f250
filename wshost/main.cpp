// wshost: a local WebSocket server that loads mod_websocket_zelkapp.dll and
// serves its connections, a web root and /health on one loopback port. Reads
// the settings, loads and checks the module, then runs until Ctrl+C, when it
// closes every connection (each one gets its on_close) before it exits.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "wshost/host_log.h"
#include "wshost/module_library.h"
#include "wshost/module_runner.h"
#include "wshost/module_table.h"
#include "wshost/server.h"
#include "wshost/settings.h"

namespace fs = std::filesystem;
namespace net = boost::asio;
using namespace zelkapp::wshost;

namespace {

fs::path absolute_setting(const std::string& value, const fs::path& fallback) {
  if (value.empty()) return fallback;
  return fs::absolute(fs::u8path(value));
}

int run(const host_settings& settings) {
  boost::system::error_code ec;
  const net::ip::address address = net::ip::make_address(settings.listen_address, ec);
  if (ec) {
    std::fprintf(stderr, "wshost: --listen takes an IP address, not \"%s\"\n",
                 settings.listen_address.c_str());
    return 2;
  }
  const fs::path program_dir = program_folder();
  const fs::path module_path =
      absolute_setting(settings.module_path, program_dir / module_file_name);
  const fs::path web_root = absolute_setting(settings.web_root, program_dir / "web");
  const fs::path work_dir = absolute_setting(settings.work_dir, module_path.parent_path());

  std::string error;
  std::unique_ptr<module_library> module = module_library::load(module_path, error);
  if (!module) {
    log_line("cannot start: " + error);
    return 1;
  }

  std::error_code fs_error;
  fs::current_path(work_dir, fs_error);
  if (fs_error) {
    log_line("cannot start: cannot enter the working directory " + work_dir.u8string() + ": " +
             fs_error.message());
    return 1;
  }
  if (!fs::exists("COM.idl", fs_error)) {
    log_line("no COM.idl in " + work_dir.u8string() + ": the module will know no methods");
  }
  if (!fs::is_directory(web_root, fs_error)) {
    log_line("the web root " + web_root.u8string() + " is no folder: files are answered with 404");
  }
  if (!address.is_loopback()) {
    log_line("warning: listening on " + address.to_string() +
             ", which other machines may reach; pages must still name a loopback Host");
  }

  const void* started_table = module->start();
  const std::string table_error = check_callback_table(started_table);
  if (!table_error.empty()) {
    log_line("cannot start: " + module_path.u8string() + ": " + table_error);
    return 1;
  }
  const auto& table = *static_cast<const zelkapp::callback_table*>(started_table);

  net::io_context ioc(1);
  module_runner runner(table, settings.workers, begin_module_thread, end_module_thread);
  server_config config;
  config.endpoint = net::ip::tcp::endpoint(address, settings.port);
  config.extra_origins = settings.allowed_origins;
  config.web_root = web_root;
  config.max_message_size = settings.max_message_size;
  config.max_connections = settings.max_connections;
  config.max_queued_bytes = settings.max_queued_bytes;
  config.version = ZELKAPP_VERSION;
  config.module_name = module_path.filename().u8string();
  server srv(ioc, runner, config);
  if (!srv.listen(error)) {
    log_line("cannot start: " + error);
    return 1;
  }

  net::signal_set signals(ioc, SIGINT, SIGTERM);
#ifdef SIGBREAK
  signals.add(SIGBREAK);
#endif
  signals.async_wait([&](boost::system::error_code e, int) {
    if (e) return;
    log_line("stopping");
    // A second Ctrl+C does not wait for the connections.
    signals.async_wait([&](boost::system::error_code e2, int) {
      if (!e2) ioc.stop();
    });
    srv.shutdown([&] { signals.cancel(); });
  });
  srv.start_accepting();
  // An address for every interface is reached on loopback from this machine.
  std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  const bool every_interface = address.is_v4() ? address.to_v4() == net::ip::address_v4::any()
                                               : address.to_v6() == net::ip::address_v6::any();
  if (every_interface) host = "127.0.0.1";
  log_line("listening on http://" + host + ":" + std::to_string(srv.port()) + "/ (module " +
           module_path.u8string() + ", web root " + web_root.u8string() + ", working directory " +
           work_dir.u8string() + ")");
  ioc.run();

  if (!runner.wait_idle(std::chrono::seconds(10))) {
    log_line("module calls still running after 10 s; exiting without them");
    std::fflush(stdout);
    std::_Exit(3);
  }
  runner.stop();
  module.reset();
  log_line("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  host_settings settings;
  std::string error;
  if (!parse_settings(program_arguments(argc, argv), settings, error)) {
    std::fprintf(stderr, "wshost: %s\n", error.c_str());
    return 2;
  }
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
