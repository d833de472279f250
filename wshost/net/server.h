// The listening side of the host: accepts TCP connections on the loopback
// address, hands each to an HTTP session (static files, /health, or the
// WebSocket upgrade) while fewer than max_http_connections are in that phase
// (past it, connections wait in the backlog for a moment, then are closed at
// once), and at shutdown closes every connection so each one gets its
// on_close. A failed accept (a full descriptor table) is tried again after a
// wait that grows, never at once. Owns the acceptor, the shared registry and
// the write handoff of the connections' outboxes; runs on the caller's
// io_context (the network threads), the accept loop (its timers and its log
// of repeated lines) on the acceptor's strand, each session on a strand of its
// own.
#ifndef ZELKAPP_WSHOST_NET_SERVER_H_
#define ZELKAPP_WSHOST_NET_SERVER_H_

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wshost/config/settings.h"
#include "wshost/log/repeated_log.h"
#include "wshost/module/module_runner.h"
#include "wshost/net/open_connections.h"
#include "wshost/stream/send_stream.h"

namespace zelkapp {
namespace wshost {

struct server_config {
  boost::asio::ip::tcp::endpoint endpoint;
  std::vector<std::string> extra_origins;  // besides the host's own
  std::filesystem::path web_root;
  // The limits start at the settings' defaults.
  std::size_t max_message_size = default_settings().max_message_size;
  std::size_t max_connections = default_settings().max_connections;
  std::size_t max_http_connections = default_settings().max_http_connections;
  std::size_t max_queued_bytes = default_settings().max_queued_bytes;
  std::string version;
  std::string module_name;
  // What the host found at start, for /health.
  bool com_idl_found = false;
  std::size_t com_idl_methods = 0;
  bool main_class_registered = false;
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
  // Cuts off every connection and HTTP session now, without waiting for
  // closing handshakes; each connection still gets its on_close.
  void cut_all();

  unsigned short port() const { return port_; }
  const server_config& config() const { return config_; }
  const std::vector<std::string>& allowed_origins() const { return allowed_origins_; }
  open_connections& registry() { return *registry_; }
  module_runner& module() { return module_; }
  // The network threads', outside any strand.
  boost::asio::any_io_executor network_executor() { return ioc_.get_executor(); }
  write_handoff& handoff() { return handoff_; }
  // How many sweeps of stalled reads have begun.
  unsigned read_sweeps() const { return read_sweeps_; }
  std::string health() const;
  std::uint64_t next_id() { return ++last_id_; }

 private:
  void do_accept();
  // False while every place for an HTTP session is taken, until they have
  // been for longer than a burst of handshakes takes.
  bool may_accept();
  void accept_after(std::chrono::milliseconds delay);
  void accept_later(const boost::system::error_code& ec);
  void admit(boost::asio::ip::tcp::socket socket);
  // A line that may come in floods; its count is written within an interval
  // even when no more follow.
  void log_repeated(const std::string& text);
  void flush_repeated_later();
  void watch_shutdown(int ticks);
  // Every read_sweep_period: the connections whose next read has waited a
  // while for a write to end read on.
  void sweep_stalled_reads();
  // Every second: names in the log, once each, the module calls that have run
  // for long_call_limit, so a component that hangs is seen.
  void watch_long_calls();

  boost::asio::io_context& ioc_;
  module_runner& module_;
  server_config config_;
  std::shared_ptr<open_connections> registry_;
  write_handoff handoff_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer shutdown_timer_;
  // The accept loop's, used on the acceptor's strand only.
  boost::asio::steady_timer accept_timer_;
  std::chrono::milliseconds accept_delay_{0};  // 0 after a successful accept
  // Since when every place for an HTTP session is taken; empty while one is free.
  std::optional<std::chrono::steady_clock::time_point> full_since_;
  boost::asio::steady_timer read_sweep_timer_;  // on the acceptor's strand
  std::atomic<unsigned> read_sweeps_{0};
  boost::asio::steady_timer long_call_timer_;  // on the acceptor's strand
  repeated_log repeated_;
  boost::asio::steady_timer repeated_flush_timer_;
  bool repeated_flush_waiting_ = false;
  std::function<void()> drained_;
  unsigned short port_ = 0;
  std::vector<std::string> allowed_origins_;
  std::atomic<std::uint64_t> last_id_{0};
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_SERVER_H_
