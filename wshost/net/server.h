// Job: the listening side of the host: accepts loopback connections, each an http_connection
// first.
// Owner: the program; shares its connection_context with each connection.
// Threads: the caller's io_context (the network threads); the accept loop on the acceptor's
// strand.
#ifndef ZELKAPP_WSHOST_NET_SERVER_H_
#define ZELKAPP_WSHOST_NET_SERVER_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wshost/config/settings.h"
#include "wshost/log/repeated_log.h"
#include "wshost/module/module_runner.h"
#include "wshost/net/connection_context.h"
#include "wshost/platform/start_facts.h"

namespace zelkapp {
namespace wshost {

class server {
 public:
  // settings, facts and module outlive ioc, whose handlers may hold connections.
  server(boost::asio::io_context& ioc, module_runner& module, const host_settings& settings,
         const start_facts& facts);

  // Binds and listens on the first free port of --port/--ports; false with a
  // reason.
  bool listen(std::string& error);
  // Accepts while fewer than max_http_connections are in their HTTP phase;
  // past it, connections wait in the backlog for a moment, then are closed at
  // once. Also starts the sweep of stalled reads and the watch on long calls.
  void start_accepting();
  // Stops accepting, closes every WebSocket connection with 1001 (each one
  // gets its on_close) and every HTTP connection; what is still open after a
  // grace period is cut off. drained runs once nothing is left.
  void shutdown(std::function<void()> drained);
  // Cuts off every connection now, without waiting for closing handshakes;
  // each WebSocket connection still gets its on_close.
  void cut_all();

  const boost::asio::ip::address& address() const { return context_->address; }
  unsigned short port() const { return context_->port; }
  const std::vector<std::string>& allowed_origins() const { return context_->allowed_origins; }
  // The banner's line on the range of ports, the one taken and those found taken.
  std::string port_line() const;

 private:
  // Opens the acceptor on port of the --listen address; on an error it is closed again.
  boost::system::error_code bind_acceptor(unsigned short port);
  // Each accepted connection runs on a strand of its own.
  void do_accept();
  // False while every place for an HTTP connection is taken, until they have
  // been for longer than a burst of handshakes takes.
  bool may_accept();
  void accept_after(std::chrono::milliseconds delay);
  // After a failed accept (a full descriptor table): the next one after a
  // wait that grows, never at once.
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
  const std::shared_ptr<connection_context> context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer shutdown_timer_;
  // The accept loop's, used on the acceptor's strand only.
  boost::asio::steady_timer accept_timer_;
  std::chrono::milliseconds accept_delay_{0};  // 0 after a successful accept
  // Since when every place for an HTTP connection is taken; empty while one is free.
  std::optional<std::chrono::steady_clock::time_point> full_since_;
  boost::asio::steady_timer read_sweep_timer_;  // on the acceptor's strand
  boost::asio::steady_timer long_call_timer_;   // on the acceptor's strand
  repeated_log repeated_;
  boost::asio::steady_timer repeated_flush_timer_;
  bool repeated_flush_waiting_ = false;
  std::function<void()> drained_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_SERVER_H_
