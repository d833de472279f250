// The listening side of the host: accepts TCP connections on the loopback
// address, hands each to an HTTP session (static files, /health, or the
// WebSocket upgrade), and at shutdown closes every connection so each one gets
// its on_close. Owns the acceptor and the shared registry; runs on the caller's
// io_context, each session on a strand of its own.
#ifndef ZELKAPP_WSHOST_SERVER_H_
#define ZELKAPP_WSHOST_SERVER_H_

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wshost/module_runner.h"
#include "wshost/session_registry.h"
#include "wshost/settings.h"

namespace zelkapp {
namespace wshost {

struct server_config {
  boost::asio::ip::tcp::endpoint endpoint;
  std::vector<std::string> extra_origins;  // besides the host's own
  std::filesystem::path web_root;
  // The limits start at the settings' defaults.
  std::size_t max_message_size = default_settings().max_message_size;
  std::size_t max_connections = default_settings().max_connections;
  std::size_t max_queued_bytes = default_settings().max_queued_bytes;
  std::string version;
  std::string module_name;
  // Lines the request log lost, for /health; none when empty.
  std::function<std::uint64_t()> request_log_dropped;
};

class server {
 public:
  server(boost::asio::io_context& ioc, module_runner& module, server_config config);

  // Binds and listens; false with a reason.
  bool listen(std::string& error);
  void start_accepting();
  // Stops accepting, closes every WebSocket connection with 1001 and every
  // HTTP session; what is still open after a grace period is cut off.
  // drained runs once nothing is left.
  void shutdown(std::function<void()> drained);

  unsigned short port() const { return port_; }
  const server_config& config() const { return config_; }
  const std::vector<std::string>& allowed_origins() const { return allowed_origins_; }
  session_registry& registry() { return *registry_; }
  module_runner& module() { return module_; }
  std::string health() const;
  std::uint64_t next_id() { return ++last_id_; }

 private:
  void do_accept();
  void watch_shutdown(int ticks);

  boost::asio::io_context& ioc_;
  module_runner& module_;
  server_config config_;
  std::shared_ptr<session_registry> registry_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer shutdown_timer_;
  std::function<void()> drained_;
  unsigned short port_ = 0;
  std::vector<std::string> allowed_origins_;
  std::atomic<std::uint64_t> last_id_{0};
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_SERVER_H_
