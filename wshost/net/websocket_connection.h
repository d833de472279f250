// Job: one open WebSocket connection and the record the module knows it by.
// Owner: itself (shared_ptr) until on_close has returned, as that call holds it.
// Threads: network work on the socket's strand; module calls in order on its lane of the runner.
#ifndef ZELKAPP_WSHOST_NET_WEBSOCKET_CONNECTION_H_
#define ZELKAPP_WSHOST_NET_WEBSOCKET_CONNECTION_H_

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wshost/module/connection_record.h"
#include "wshost/module/module_runner.h"
#include "wshost/net/connection_context.h"
#include "wshost/net/open_connections.h"
#include "wshost/stream/close_code_guard.h"
#include "wshost/stream/send_stream.h"

namespace zelkapp {
namespace wshost {

// A closing handshake that the host begins (1003, 1009, 1001) waits a few
// seconds at most for the page, one the page begins a little longer; a page
// that sends nothing for minutes is cut; a connection the host cuts is reset
// and its unsent bytes dropped, so a page that reads nothing cannot keep it.
class websocket_connection : public std::enable_shared_from_this<websocket_connection> {
 public:
  // early: the bytes read from socket past the upgrade request, which reach
  // Beast through a close_code_guard before the rest.
  websocket_connection(std::shared_ptr<connection_context> context,
                       boost::asio::ip::tcp::socket&& socket, std::string_view early,
                       std::uint64_t id, std::string peer, std::string origin,
                       std::unique_ptr<open_connections::slot> slot);
  ~websocket_connection();

  // Answers the upgrade request; on success the module hears on_open.
  void start(boost::beast::http::request<boost::beast::http::string_body> req);
  // From any thread: the closing handshake with 1001 after the queued frames.
  void close_going_away();
  // From any thread: cuts the TCP connection.
  void abort();
  // The host's send for this connection: any thread, also while the module
  // holds its own lock. It only queues the text in the outbox, never waits on
  // the network; code tells a reply from a notice (reply_code).
  int send_text(int code, const char* text, int len);
  // From the server's sweep: starts the next read when it has waited since
  // before the sweep before last for a write to end.
  void read_on_if_stalled(unsigned sweep);

 private:
  void on_accept(boost::beast::error_code ec);
  void watch_idle();
  void do_read();
  // A whole message is handed to the module's lane once. The next read then
  // waits for its reply to be written (the page sends its next message after
  // the reply), unless frames are being written already; past
  // max_calls_pending unanswered messages reading stops until the worker that
  // ends the last call over the bound reads on.
  void on_read(boost::beast::error_code ec, std::size_t);
  // On the worker, after a message's call.
  void call_done();
  // Any thread: starts the read that waits for a write, if one does.
  void read_on();
  void close_after_writes(boost::beast::websocket::close_code code);
  void on_close_frame();
  // Why a message over the limit ended the connection.
  std::string over_limit() const;
  // Cuts the connection unless it has ended after limit.
  void bound_closing(std::chrono::seconds limit, const std::string& what);
  void cut(const std::string& reason);
  void finish(boost::beast::error_code ec);
  std::string ending(boost::beast::error_code ec) const;

  const std::shared_ptr<connection_context> context_;
  std::unique_ptr<open_connections::slot> slot_;
  // Shared with the stream's lowest layer; its own lock guards it.
  const std::shared_ptr<outbox> outbox_;
  boost::beast::websocket::stream<close_code_guard<send_stream>> ws_;
  // The socket's strand.
  const boost::asio::any_io_executor executor_;
  const module_runner::lane_ptr module_lane_;
  connection_record record_;
  const std::uint64_t id_;
  const std::string peer_;
  const std::string origin_;
  // Messages handed to the module and not yet answered: the strand counts
  // them up, the module's workers down.
  std::atomic<int> calls_pending_{0};
  // The next read waits for a write to end; the sweep when it began.
  std::atomic<bool> read_deferred_{false};
  std::atomic<unsigned> deferred_at_{0};

  // Owned by the socket's strand.
  boost::asio::steady_timer close_timer_;  // bounds a closing handshake
  boost::asio::steady_timer idle_timer_;   // wakes when the page may have gone quiet
  std::chrono::steady_clock::time_point last_heard_;
  boost::beast::flat_buffer buffer_;
  bool opened_ = false;
  bool finished_ = false;
  bool closing_ = false;
  std::string host_reason_;  // why the host ended the connection, when it did
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_WEBSOCKET_CONNECTION_H_
