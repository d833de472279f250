#include "wshost/net/websocket_connection.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "common/log_safe_text.h"
#include "wshost/log/host_log.h"
#include "wshost/net/socket_error.h"
#include "wshost/stream/text_frame.h"

namespace zelkapp {
namespace wshost {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

// Messages read but not yet answered by the module; reading pauses beyond this,
// so a page that sends faster than the module answers cannot grow memory.
constexpr int max_calls_pending = 16;

// The most one read takes from the socket; a message may take several.
constexpr std::size_t read_chunk = 64 * 1024;

// How long a closing handshake the host began may wait for the page: a page
// that reads nothing would otherwise keep it, and the connection, open.
constexpr auto close_grace = std::chrono::seconds(5);
// One the page began waits for the page to end the connection.
constexpr auto page_close_grace = std::chrono::seconds(30);
// A page that sends nothing, not even a ping, for this long is gone.
constexpr auto idle_limit = std::chrono::seconds(300);

// Every text goes out as a text frame, a notice's as a reply's.
int ZELK_STDCALL host_send(const WebSocketServer* conn, int code, const char* text, int len) {
  if (conn == nullptr || len < 0 || (text == nullptr && len > 0)) return -1;
  try {
    return connection_record::of(conn)->owner->send_text(code, text == nullptr ? "" : text, len);
  } catch (...) {
    return -1;
  }
}

// After the handshake the connection keeps its own time limits: Beast's would
// set a timer for every read.
websocket::stream_base::timeout no_timeouts() {
  websocket::stream_base::timeout t{};
  t.handshake_timeout = websocket::stream_base::none();
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  return t;
}

}  // namespace

websocket_connection::websocket_connection(std::shared_ptr<connection_context> context,
                                           net::ip::tcp::socket&& socket, std::string_view early,
                                           std::uint64_t id, std::string peer, std::string origin,
                                           std::unique_ptr<open_connections::slot> slot)
    : context_(std::move(context)),
      slot_(std::move(slot)),
      outbox_(std::make_shared<outbox>(std::move(socket), context_->network, context_->handoff,
                                       context_->settings.max_queued_bytes)),
      ws_(send_stream(outbox_), early, context_->settings.max_message_size),
      executor_(ws_.get_executor()),
      module_lane_(context_->module.make_lane("#" + std::to_string(id) + " from " + peer +
                                              ", origin " + log_safe_text(origin))),
      id_(id),
      peer_(std::move(peer)),
      origin_(std::move(origin)),
      close_timer_(executor_),
      idle_timer_(executor_) {
  record_.layout.send = host_send;
  record_.owner = this;
  // The hook runs inside the stream's own operations, while the stream, and
  // so this connection, is alive.
  outbox_->on_close_frame([this] { on_close_frame(); });
}

// A write still running holds the outbox, and with it the socket, beyond the
// connection: closing it ends that write.
websocket_connection::~websocket_connection() { outbox_->close(true); }

void websocket_connection::start(beast::http::request<beast::http::string_body> req) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  const std::string server_name = "wshost/" + context_->facts.version;
  ws_.set_option(websocket::stream_base::decorator([server_name](websocket::response_type& res) {
    res.set(beast::http::field::server, server_name);
  }));
  // The host counts a message's bytes itself (on_read), so that a message
  // over the limit gets the same bounded closing handshake as the others.
  ws_.read_message_max(0);
  // The outbox may outlive the connection by a write.
  outbox_->on_written([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->read_on();
  });
  ws_.async_accept(req,
                   beast::bind_front_handler(&websocket_connection::on_accept, shared_from_this()));
}

void websocket_connection::on_accept(beast::error_code ec) {
  if (ec) {
    log_line("WebSocket handshake with " + peer_ + " failed: " + socket_error_text(ec));
    return;
  }
  ws_.set_option(no_timeouts());
  auto self = shared_from_this();
  if (!context_->registry->add(self)) {
    // The host began shutting down during the handshake.
    return cut("host shutting down");
  }
  opened_ = true;
  log_line("opened #" + std::to_string(id_) + " from " + peer_ + ", origin " +
           log_safe_text(origin_) + " (" + std::to_string(context_->registry->websocket_count()) +
           " open)");
  context_->module.post(module_lane_, [self] {
    self->context_->module.table().on_open(self->record_.as_module_sees_it());
  });
  last_heard_ = std::chrono::steady_clock::now();
  watch_idle();
  do_read();
}

// One timer wait per idle period rather than one per read: each read only
// notes the time.
void websocket_connection::watch_idle() {
  idle_timer_.expires_at(last_heard_ + idle_limit);
  idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->finished_) return;
    if (std::chrono::steady_clock::now() - self->last_heard_ < idle_limit)
      return self->watch_idle();
    self->cut("timed out: nothing from the page for " + std::to_string(idle_limit.count()) + " s");
  });
}

void websocket_connection::do_read() {
  // At most one byte past the limit is ever held.
  const std::size_t room = context_->settings.max_message_size + 1 - buffer_.size();
  ws_.async_read_some(
      buffer_, std::min(read_chunk, room),
      beast::bind_front_handler(&websocket_connection::on_read, shared_from_this()));
}

void websocket_connection::on_read(beast::error_code ec, std::size_t) {
  if (ec) return finish(ec);
  last_heard_ = std::chrono::steady_clock::now();
  if (closing_) {
    buffer_.consume(buffer_.size());
    return do_read();
  }
  if (buffer_.size() > context_->settings.max_message_size) {
    buffer_.consume(buffer_.size());
    host_reason_ = over_limit();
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
  // At the bound no read starts here: the call that brings the count back
  // under it reads on (call_done).
  const bool room_for_more = calls_pending_.fetch_add(1) + 1 < max_calls_pending;
  // Under Wine a read that waits for the page's next message costs the
  // network threads more than one started once the message is there, which
  // the page sends after the reply. So the next read starts when the reply
  // has been written, unless frames are being written already (a page that
  // sends without waiting, one that reads slowly, notices going out); the
  // server's sweep starts it when that write takes long.
  const bool read_now = room_for_more && outbox_->write_due();
  if (room_for_more && !read_now) {
    deferred_at_ = context_->read_sweeps.load();
    read_deferred_ = true;
  }
  context_->module.post(module_lane_, [self, text = std::move(text)] {
    try {
      self->context_->module.table().on_message(nullptr, self->record_.as_module_sees_it(), nullptr,
                                                reply_code, text.c_str(),
                                                static_cast<int>(text.size()));
    } catch (...) {
      self->call_done();
      throw;
    }
    self->call_done();
  });
  if (read_now) do_read();
}

void websocket_connection::read_on() {
  if (!read_deferred_.exchange(false)) return;
  // At once when this thread is already on the strand or free to run it.
  net::dispatch(executor_, [self = shared_from_this()] {
    if (!self->finished_) self->do_read();
  });
}

void websocket_connection::read_on_if_stalled(unsigned sweep) {
  if (read_deferred_ && sweep - deferred_at_ >= 2) read_on();
}

void websocket_connection::call_done() {
  // No reply on its way, whose write would read on.
  if (read_deferred_ && !outbox_->write_due()) read_on();
  if (calls_pending_.fetch_sub(1) != max_calls_pending) return;
  net::post(executor_, [self = shared_from_this()] {
    if (!self->finished_) self->do_read();
  });
}

int websocket_connection::send_text(int code, const char* text, int len) {
  const std::size_t size = static_cast<std::size_t>(len);
  // A reply (the reply_code handed back) goes to this connection alone, from
  // the worker that called the module; a notice (0) goes to each connection in
  // turn, which share its frame, from any thread.
  const outbox::send_result sent =
      code != 0
          ? outbox_->send(text_frame(text, size), outbox::write_start::here)
          : outbox_->send(shared_text_frame(text, size), outbox::write_start::network_threads);
  if (sent == outbox::send_result::over_limit) {
    net::post(executor_, [self = shared_from_this()] {
      self->cut("more than " + std::to_string(self->context_->settings.max_queued_bytes) +
                " bytes waiting to be sent");
    });
  }
  return len;
}

// The close frame waits in the outbox behind the frames queued before it;
// nothing queued after it is sent.
void websocket_connection::close_after_writes(websocket::close_code code) {
  if (closing_ || finished_) return;
  closing_ = true;
  bound_closing(close_grace, "without the page's answer");
  ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
}

// The page began the closing handshake, and Beast has answered it; or the
// stream refused a frame header, and Beast answers the close frame put in
// its place.
void websocket_connection::on_close_frame() {
  if (closing_ || finished_) return;
  closing_ = true;
  if (const std::uint16_t refused = ws_.next_layer().refused()) {
    host_reason_ = refused == websocket::close_code::too_big
                       ? over_limit()
                       : "a frame length with its top bit set (" + std::to_string(refused) + ")";
    return bound_closing(close_grace, "without the page's answer");
  }
  bound_closing(page_close_grace, "after the page's close frame without the end of the connection");
}

std::string websocket_connection::over_limit() const {
  return "a message over " + std::to_string(context_->settings.max_message_size) + " bytes (1009)";
}

void websocket_connection::bound_closing(std::chrono::seconds limit, const std::string& what) {
  close_timer_.expires_after(limit);
  close_timer_.async_wait([self = shared_from_this(), limit, what](beast::error_code ec) {
    if (ec || self->finished_) return;
    const std::string cut_after = "cut after " + std::to_string(limit.count()) + " s " + what;
    self->host_reason_ =
        self->host_reason_.empty() ? cut_after : self->host_reason_ + ", " + cut_after;
    self->cut(self->host_reason_);
  });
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
  outbox_->close(true);
  // A read sees the end, and so finishes the connection.
  if (read_deferred_.exchange(false)) do_read();
}

void websocket_connection::finish(beast::error_code ec) {
  if (finished_) return;
  finished_ = true;
  // Lets go of the connection now rather than when the timers would end,
  // and of its socket: nothing more is written to it.
  close_timer_.cancel();
  idle_timer_.cancel();
  outbox_->close(true);
  context_->registry->remove(this);
  const std::string why = ending(ec);
  auto self = shared_from_this();
  context_->module.post(module_lane_, [self, why] {
    self->context_->module.table().on_close(nullptr, self->record_.as_module_sees_it());
    log_line("closed #" + std::to_string(self->id_) + " from " + self->peer_ + ": " + why + " (" +
             std::to_string(self->context_->registry->websocket_count()) + " open)");
  });
}

std::string websocket_connection::ending(beast::error_code ec) const {
  if (!host_reason_.empty()) return host_reason_;
  if (ec == websocket::error::closed) {
    const websocket::close_reason& r = ws_.reason();
    std::string text = "closed by the page (" + std::to_string(r.code);
    if (!r.reason.empty()) {
      text += ' ';
      append_log_safe(text, std::string_view(r.reason.data(), r.reason.size()));
    }
    return text + ")";
  }
  if (ec == beast::error::timeout) return "timed out";
  return socket_error_text(ec);
}

}  // namespace wshost
}  // namespace zelkapp
