#include "wshost/server.h"

#include <boost/asio/strand.hpp>

#include "wshost/health.h"
#include "wshost/host_log.h"
#include "wshost/http_session.h"
#include "wshost/request_checks.h"
#include "wshost/websocket_connection.h"

namespace zelkapp {
namespace wshost {

namespace net = boost::asio;
using tcp = net::ip::tcp;

server::server(net::io_context& ioc, module_runner& module, server_config config)
    : ioc_(ioc),
      module_(module),
      config_(std::move(config)),
      registry_(std::make_shared<session_registry>(config_.max_connections)),
      acceptor_(net::make_strand(ioc)),
      shutdown_timer_(ioc) {}

bool server::listen(std::string& error) {
  boost::system::error_code ec;
  acceptor_.open(config_.endpoint.protocol(), ec);
#ifndef _WIN32
  // On Windows this option would let another program take over the port.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor_.bind(config_.endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + config_.endpoint.address().to_string() + ":" +
            std::to_string(config_.endpoint.port()) + ": " + ec.message();
    return false;
  }
  port_ = acceptor_.local_endpoint().port();
  allowed_origins_ = own_origins(config_.endpoint.address(), port_);
  allowed_origins_.insert(allowed_origins_.end(), config_.extra_origins.begin(),
                          config_.extra_origins.end());
  return true;
}

void server::start_accepting() { do_accept(); }

void server::do_accept() {
  acceptor_.async_accept(
      net::make_strand(ioc_), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
          log_line("accept failed: " + ec.message());
        } else {
          auto session = std::make_shared<http_session>(*this, std::move(socket));
          if (registry_->add(session)) session->run();
        }
        do_accept();
      });
}

std::string server::health() const {
  health_info info;
  info.version = config_.version;
  info.module_loaded = true;  // the host does not start without it
  info.table_checked = true;
  info.connections = registry_->open_connections();
  if (config_.request_log_dropped) info.request_log_dropped = config_.request_log_dropped();
  return health_json(info);
}

void server::shutdown(std::function<void()> drained) {
  drained_ = std::move(drained);
  net::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  const session_registry::sessions open = registry_->begin_shutdown();
  log_line("shutting down: closing " + std::to_string(open.connections.size()) + " connection(s)");
  for (const auto& c : open.connections) c->close_going_away();
  for (const auto& h : open.http) h->stop();
  watch_shutdown(0);
}

// Every 50 ms: done once the registry is empty; after 3 s, connections that
// have not finished their closing handshake are cut off.
void server::watch_shutdown(int ticks) {
  if (registry_->drained()) {
    if (drained_) drained_();
    return;
  }
  if (ticks == 60) {
    const session_registry::sessions open = registry_->snapshot();
    for (const auto& c : open.connections) c->abort();
    for (const auto& h : open.http) h->stop();
  }
  shutdown_timer_.expires_after(std::chrono::milliseconds(50));
  shutdown_timer_.async_wait([this, ticks](boost::system::error_code ec) {
    if (!ec) watch_shutdown(ticks + 1);
  });
}

}  // namespace wshost
}  // namespace zelkapp
