#include "wshost/net/connection_context.h"

#include "wshost/log/host_log.h"
#include "wshost/net/health.h"

namespace zelkapp {
namespace wshost {

namespace {

// Under Wine a lookup takes milliseconds and the Wine server answers one at a time, so a second
// thread would look up no more: the connections that arrive while one lookup runs share the next
// snapshot of the tables instead.
constexpr unsigned peer_lookup_threads = 1;

std::unique_ptr<peer_checker> peer_checker_for(const host_settings& settings) {
  if (!peer_check_on(settings)) return nullptr;
  return std::make_unique<peer_checker>(system_owner_tables(), own_identity(), peer_lookup_threads);
}

}  // namespace

connection_context::connection_context(boost::asio::io_context& ioc, module_runner& module_in,
                                       const host_settings& settings_in,
                                       const start_facts& facts_in)
    : settings(settings_in),
      facts(facts_in),
      module(module_in),
      registry(std::make_shared<open_connections>(settings_in.max_connections,
                                                  settings_in.max_http_connections)),
      network(ioc.get_executor()),
      handoff(network),
      // The settings took only a loopback address.
      address(boost::asio::ip::make_address(settings_in.listen_address)),
      peers(peer_checker_for(settings_in)),
      log_refusal(log_line) {}

std::string connection_context::health() const {
  health_info info;
  info.version = facts.version;
  info.module_loaded = true;  // the host does not start without it
  info.table_checked = true;
  info.com_idl_found = facts.com_idl.read;
  info.com_idl_methods = facts.com_idl.methods;
  info.com_idl_problem = com_idl_problem(facts.com_idl);
  info.main_class_registered = facts.main_class.registered;
  info.connections = registry->websocket_count();
  const module_runner::call_figures calls = module.calls_now();
  info.calls_running = calls.running;
  info.longest_call_ms = calls.longest_ms;
  if (facts.request_log_dropped) info.request_log_dropped = facts.request_log_dropped();
  info.host_log_dropped = log_dropped();
  info.settings_source = settings_sources(settings);
  info.port = port;
  info.ports_first = ports.first;
  info.ports_count = ports.count;
  info.ports_taken = ports_taken;
  info.peer_check = settings.peer_check;
  return health_json(info);
}

}  // namespace wshost
}  // namespace zelkapp
