#include "wshost/net/server.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <optional>

#include "wshost/log/host_log.h"
#include "wshost/net/http_connection.h"
#include "wshost/net/port_range.h"
#include "wshost/net/request_checks.h"
#include "wshost/net/socket_error.h"
#include "wshost/net/websocket_connection.h"

namespace zelkapp {
namespace wshost {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// After a failed accept the next one waits, 10 ms at first and twice as long
// after each failure up to 1 s: the usual cause, a full descriptor table,
// lasts, and trying again at once fails again at once, taking a whole CPU and
// writing a log line each time.
constexpr std::chrono::milliseconds first_accept_retry{10};
constexpr std::chrono::milliseconds longest_accept_retry{1000};
// While every place for an HTTP connection is taken, the host stops accepting:
// a burst of handshakes frees its places within milliseconds, and the
// connections behind it wait in the listen backlog, which holds no descriptor
// of the host. Places that stay taken for longer are held by connections that
// send nothing; from then on new connections are accepted and closed at once,
// so that they neither pile up in the backlog nor wait for nothing.
constexpr std::chrono::milliseconds room_check{10};
constexpr std::chrono::seconds full_grace{1};
// A repeated log line is written at most once in this time.
constexpr std::chrono::seconds repeat_interval{5};
// A read that waits for a write that takes this long (the page reads slowly,
// or not at all) starts at the next sweep but one.
constexpr std::chrono::milliseconds read_sweep_period{50};
// A module call that runs this long is named in the log: a component that
// hangs, or a user who left a dialog open.
constexpr std::chrono::seconds long_call_limit{30};
constexpr std::chrono::seconds long_call_check{1};

}  // namespace

server::server(net::io_context& ioc, module_runner& module, const host_settings& settings,
               const start_facts& facts)
    : ioc_(ioc),
      context_(std::make_shared<connection_context>(ioc, module, settings, facts)),
      acceptor_(net::make_strand(ioc)),
      shutdown_timer_(ioc),
      accept_timer_(acceptor_.get_executor()),
      read_sweep_timer_(acceptor_.get_executor()),
      long_call_timer_(acceptor_.get_executor()),
      repeated_(repeat_interval, log_line),
      repeated_flush_timer_(acceptor_.get_executor()) {
  // Refusals of who is connecting come from the connections' strands; the
  // repeated log's timer is the acceptor's.
  context_->log_refusal = [this](const std::string& text) {
    net::post(acceptor_.get_executor(), [this, text] { log_repeated(text); });
  };
}

bool server::listen(std::string& error) {
  const port_range range = port_range_of(context_->settings.port, context_->settings.ports);
  const port_choice choice =
      choose_port(range, [this](unsigned short port) { return bind_acceptor(port); });
  if (!choice.port) {
    error = port_choice_error(range, choice, context_->address);
    return false;
  }
  context_->port = acceptor_.local_endpoint().port();
  context_->ports = range;
  context_->ports_taken = choice.taken;
  std::vector<std::string>& origins = context_->allowed_origins;
  origins = own_origins(context_->address, context_->port);
  const std::vector<std::string>& extra = context_->settings.allowed_origins;
  origins.insert(origins.end(), extra.begin(), extra.end());
  return true;
}

boost::system::error_code server::bind_acceptor(unsigned short port) {
  const tcp::endpoint endpoint(context_->address, port);
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
#ifndef _WIN32
  // On Windows this option would let another program take over the port.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  return ec;
}

std::string server::port_line() const {
  return port_range_line(context_->ports, context_->port, context_->ports_taken);
}

void server::start_accepting() {
  do_accept();
  net::dispatch(acceptor_.get_executor(), [this] {
    sweep_stalled_reads();
    watch_long_calls();
  });
}

void server::watch_long_calls() {
  for (const module_runner::long_call& c : context_->module.newly_long_calls(long_call_limit)) {
    const auto began = std::chrono::system_clock::now() -
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(c.ran);
    log_line("a module call of " + c.label + " has run longer than " +
             std::to_string(long_call_limit.count()) + " s (since " + log_time(began) +
             ") and is still running");
  }
  long_call_timer_.expires_after(long_call_check);
  long_call_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || !acceptor_.is_open()) return;
    watch_long_calls();
  });
}

void server::sweep_stalled_reads() {
  const unsigned sweep = ++context_->read_sweeps;
  for (const auto& c : context_->registry->snapshot().websockets) c->read_on_if_stalled(sweep);
  read_sweep_timer_.expires_after(read_sweep_period);
  read_sweep_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || !acceptor_.is_open()) return;
    sweep_stalled_reads();
  });
}

void server::do_accept() {
  if (!may_accept()) return accept_after(room_check);
  acceptor_.async_accept(net::make_strand(ioc_),
                         [this](boost::system::error_code ec, tcp::socket socket) {
                           if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
                           if (ec) return accept_later(ec);
                           accept_delay_ = std::chrono::milliseconds(0);
                           admit(std::move(socket));
                           do_accept();
                         });
}

bool server::may_accept() {
  if (!context_->registry->http_full()) {
    full_since_.reset();
    return true;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!full_since_) full_since_ = now;
  return now - *full_since_ >= full_grace;
}

void server::accept_after(std::chrono::milliseconds delay) {
  accept_timer_.expires_after(delay);
  accept_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec || !acceptor_.is_open()) return;
    do_accept();
  });
}

void server::accept_later(const boost::system::error_code& ec) {
  log_repeated("accept failed: " + socket_error_text(ec));
  accept_delay_ = accept_delay_ == std::chrono::milliseconds(0)
                      ? first_accept_retry
                      : std::min(accept_delay_ * 2, longest_accept_retry);
  accept_after(accept_delay_);
}

// A connection past the cap is closed without a word: answering it would mean
// reading its request, and so keeping it.
void server::admit(tcp::socket socket) {
  auto conn = std::make_shared<http_connection>(context_, std::move(socket));
  switch (context_->registry->add(conn)) {
    case open_connections::admission::admitted:
      conn->run();
      break;
    case open_connections::admission::full:
      log_repeated(
          "refused a connection: " + std::to_string(context_->settings.max_http_connections) +
          " connections are in their HTTP phase (--max-http-connections)");
      break;
    case open_connections::admission::shutting_down:
      break;
  }
}

void server::log_repeated(const std::string& text) {
  repeated_.note(text);
  flush_repeated_later();
}

void server::flush_repeated_later() {
  if (repeated_flush_waiting_) return;
  const std::optional<repeated_log::clock::time_point> due = repeated_.next_due();
  if (!due) return;
  repeated_flush_waiting_ = true;
  repeated_flush_timer_.expires_at(*due);
  repeated_flush_timer_.async_wait([this](boost::system::error_code ec) {
    repeated_flush_waiting_ = false;
    if (ec) return;
    repeated_.flush_due();
    flush_repeated_later();
  });
}

void server::shutdown(std::function<void()> drained) {
  drained_ = std::move(drained);
  net::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    accept_timer_.cancel();
    read_sweep_timer_.cancel();
    long_call_timer_.cancel();
    repeated_flush_timer_.cancel();
    repeated_.flush_all();
  });
  const open_connections::open_now open = context_->registry->begin_shutdown();
  log_line("shutting down: closing " + std::to_string(open.websockets.size()) + " connection(s)");
  for (const auto& c : open.websockets) c->close_going_away();
  for (const auto& h : open.http) h->stop();
  watch_shutdown(0);
}

void server::cut_all() {
  const open_connections::open_now open = context_->registry->snapshot();
  for (const auto& c : open.websockets) c->abort();
  for (const auto& h : open.http) h->stop();
}

// Every 50 ms: done once the registry is empty; after 3 s, connections that
// have not finished their closing handshake are cut off.
void server::watch_shutdown(int ticks) {
  if (context_->registry->drained()) {
    if (drained_) drained_();
    return;
  }
  if (ticks == 60) cut_all();
  shutdown_timer_.expires_after(std::chrono::milliseconds(50));
  shutdown_timer_.async_wait([this, ticks](boost::system::error_code ec) {
    if (!ec) watch_shutdown(ticks + 1);
  });
}

}  // namespace wshost
}  // namespace zelkapp
