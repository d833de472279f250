#include "wshost/websocket_connection.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>

#include "wshost/host_log.h"
#include "wshost/server.h"

namespace zelkapp {
namespace wshost {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

// The code on_message receives and hands back to send: 1, a text frame. Every
// send goes out as a text frame, the notices' code 0 included.
constexpr int text_message_code = 1;

// Messages read but not yet answered by the module; reading pauses beyond this,
// so a page that sends faster than the module answers cannot grow memory.
constexpr int max_calls_pending = 16;

// The most one read takes from the socket; a message may take several.
constexpr std::size_t read_chunk = 64 * 1024;

// How long a closing handshake the host began may wait for the page: a page
// that reads nothing would otherwise keep it, and the connection, open.
constexpr auto close_grace = std::chrono::seconds(5);

int ZELK_STDCALL host_send(const WebSocketServer* conn, int /*code*/, const char* text, int len) {
  if (conn == nullptr || len < 0 || (text == nullptr && len > 0)) return -1;
  try {
    return connection_record::of(conn)->owner->send_text(text == nullptr ? "" : text, len);
  } catch (...) {
    return -1;
  }
}

}  // namespace

websocket_connection::websocket_connection(server& srv, beast::tcp_stream&& stream,
                                           std::string_view early, std::uint64_t id,
                                           std::string peer, std::string origin,
                                           std::unique_ptr<session_registry::slot> slot)
    : srv_(srv),
      slot_(std::move(slot)),
      ws_(std::move(stream), early),
      executor_(ws_.get_executor()),
      module_lane_(srv.module().make_lane()),
      id_(id),
      peer_(std::move(peer)),
      origin_(std::move(origin)),
      close_timer_(executor_),
      queue_(srv.config().max_queued_bytes) {
  record_.send = host_send;
  record_.owner = this;
}

void websocket_connection::start(beast::http::request<beast::http::string_body> req) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  const std::string server_name = "wshost/" + srv_.config().version;
  ws_.set_option(websocket::stream_base::decorator([server_name](websocket::response_type& res) {
    res.set(beast::http::field::server, server_name);
  }));
  // The host counts a message's bytes itself (on_read), so that a message
  // over the limit gets the same bounded closing handshake as the others.
  ws_.read_message_max(0);
  ws_.async_accept(req,
                   beast::bind_front_handler(&websocket_connection::on_accept, shared_from_this()));
}

void websocket_connection::on_accept(beast::error_code ec) {
  if (ec) {
    log_line("WebSocket handshake with " + peer_ + " failed: " + ec.message());
    return;
  }
  auto self = shared_from_this();
  if (!srv_.registry().add(self)) {
    // The host began shutting down during the handshake.
    return cut("host shutting down");
  }
  opened_ = true;
  log_line("opened #" + std::to_string(id_) + " from " + peer_ + ", origin " + origin_ + " (" +
           std::to_string(srv_.registry().open_connections()) + " open)");
  srv_.module().post(module_lane_, [self] {
    self->srv_.module().table().on_open(self->record_.as_module_sees_it());
  });
  do_read();
}

void websocket_connection::do_read() {
  // At most one byte past the limit is ever held.
  const std::size_t room = srv_.config().max_message_size + 1 - buffer_.size();
  ws_.async_read_some(
      buffer_, std::min(read_chunk, room),
      beast::bind_front_handler(&websocket_connection::on_read, shared_from_this()));
}

void websocket_connection::on_read(beast::error_code ec, std::size_t) {
  if (ec) return finish(ec);
  if (closing_) {
    buffer_.consume(buffer_.size());
    return do_read();
  }
  if (buffer_.size() > srv_.config().max_message_size) {
    buffer_.consume(buffer_.size());
    host_reason_ =
        "a message over " + std::to_string(srv_.config().max_message_size) + " bytes (1009)";
    close_after_writes(websocket::close_code::too_big);
    return do_read();
  }
  if (!ws_.is_message_done()) return do_read();
  if (!ws_.got_text()) {
    buffer_.consume(buffer_.size());
    host_reason_ = "a binary message (1003)";
    close_after_writes(websocket::close_code::unknown_data);
    return do_read();
  }
  auto self = shared_from_this();
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  ++calls_pending_;
  srv_.module().post(module_lane_, [self, text = std::move(text)] {
    self->srv_.module().table().on_message(nullptr, self->record_.as_module_sees_it(), nullptr,
                                           text_message_code, text.c_str(),
                                           static_cast<int>(text.size()));
    net::post(self->executor_, [self] { self->on_message_done(); });
  });
  if (calls_pending_ < max_calls_pending) {
    do_read();
  } else {
    reading_paused_ = true;
  }
}

void websocket_connection::on_message_done() {
  --calls_pending_;
  if (reading_paused_ && !finished_) {
    reading_paused_ = false;
    do_read();
  }
}

int websocket_connection::send_text(const char* text, int len) {
  net::post(executor_, [self = shared_from_this(),
                        copy = std::string(text, static_cast<std::size_t>(len))]() mutable {
    self->enqueue(std::move(copy));
  });
  return len;
}

void websocket_connection::enqueue(std::string text) {
  // After the closing handshake began nothing more can be sent.
  if (finished_ || closing_) return;
  switch (queue_.push(std::move(text))) {
    case write_queue::push_result::start_write:
      return do_write();
    case write_queue::push_result::queued:
      return;
    case write_queue::push_result::over_limit:
      return cut("more than " + std::to_string(srv_.config().max_queued_bytes) +
                 " bytes waiting to be sent");
  }
}

void websocket_connection::do_write() {
  ws_.text(true);
  ws_.async_write(net::buffer(queue_.front()),
                  beast::bind_front_handler(&websocket_connection::on_write, shared_from_this()));
}

void websocket_connection::on_write(beast::error_code ec, std::size_t) {
  if (ec || finished_) {
    // The read side sees the same failure and ends the connection.
    queue_.clear();
    return;
  }
  if (queue_.pop()) return do_write();
  if (closing_) {
    ws_.async_close(close_code_, [self = shared_from_this()](beast::error_code) {});
  }
}

void websocket_connection::close_after_writes(websocket::close_code code) {
  if (closing_ || finished_) return;
  closing_ = true;
  close_code_ = code;
  close_timer_.expires_after(close_grace);
  close_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->finished_) return;
    self->host_reason_ +=
        ", cut after " + std::to_string(close_grace.count()) + " s without the page's answer";
    self->cut(self->host_reason_);
  });
  if (queue_.empty()) {
    ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
  }
}

void websocket_connection::close_going_away() {
  net::post(executor_, [self = shared_from_this()] {
    if (!self->opened_) return self->cut("host shutting down");
    if (self->host_reason_.empty()) self->host_reason_ = "host shutting down (1001)";
    self->close_after_writes(websocket::close_code::going_away);
  });
}

void websocket_connection::abort() {
  net::post(executor_, [self = shared_from_this()] { self->cut("host shutting down"); });
}

void websocket_connection::cut(const std::string& reason) {
  if (host_reason_.empty()) host_reason_ = reason;
  auto& socket = beast::get_lowest_layer(ws_).socket();
  boost::system::error_code ignored;
  // An abortive close: the kernel drops the bytes still unsent and resets the
  // connection, instead of holding them for a peer that reads nothing.
  socket.set_option(net::socket_base::linger(true, 0), ignored);
  // Closing alone leaves a send that waits for the peer's window pending
  // under Wine, and with it the socket and this connection.
  socket.cancel(ignored);
  beast::get_lowest_layer(ws_).close();
}

void websocket_connection::finish(beast::error_code ec) {
  if (finished_) return;
  finished_ = true;
  // Lets go of the connection now rather than when the grace would end.
  close_timer_.cancel();
  srv_.registry().remove(this);
  const std::string why = ending(ec);
  auto self = shared_from_this();
  srv_.module().post(module_lane_, [self, why] {
    self->srv_.module().table().on_close(nullptr, self->record_.as_module_sees_it());
    log_line("closed #" + std::to_string(self->id_) + " from " + self->peer_ + ": " + why + " (" +
             std::to_string(self->srv_.registry().open_connections()) + " open)");
  });
}

std::string websocket_connection::ending(beast::error_code ec) const {
  if (!host_reason_.empty()) return host_reason_;
  if (ec == websocket::error::closed) {
    const websocket::close_reason& r = ws_.reason();
    return "closed by the page (" + std::to_string(r.code) +
           (r.reason.empty() ? "" : " " + std::string(r.reason.c_str())) + ")";
  }
  if (ec == beast::error::timeout) return "timed out";
  return ec.message();
}

}  // namespace wshost
}  // namespace zelkapp
