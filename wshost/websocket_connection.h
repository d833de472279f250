// One open WebSocket connection and the record the module knows it by. Network
// work runs on the socket's strand; module calls (on_open, each on_message,
// on_close) run in order on the connection's lane of the module runner. The
// host's send may be called on any thread, also while the module holds its own
// lock: it copies the text and posts it to the socket's strand, where the
// write queue (owned by that strand) sends one frame at a time. A closing
// handshake the host begins (1003, 1009, 1001) waits a few seconds at most for
// the page; a connection the host cuts is reset and its unsent bytes dropped,
// so a page that reads nothing cannot keep it. The connection stays alive
// until on_close has returned, since that call holds it. The client's bytes
// reach Beast through a close_code_guard, starting with those that came in the
// same write as the upgrade request.
#ifndef ZELKAPP_WSHOST_WEBSOCKET_CONNECTION_H_
#define ZELKAPP_WSHOST_WEBSOCKET_CONNECTION_H_

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wshost/close_code_guard.h"
#include "wshost/connection_record.h"
#include "wshost/module_runner.h"
#include "wshost/session_registry.h"
#include "wshost/write_queue.h"

namespace zelkapp {
namespace wshost {

class server;

class websocket_connection : public std::enable_shared_from_this<websocket_connection> {
 public:
  // early: the bytes read from stream past the upgrade request.
  websocket_connection(server& srv, boost::beast::tcp_stream&& stream, std::string_view early,
                       std::uint64_t id, std::string peer, std::string origin,
                       std::unique_ptr<session_registry::slot> slot);

  // Answers the upgrade request; on success the module hears on_open.
  void start(boost::beast::http::request<boost::beast::http::string_body> req);
  // From any thread: the closing handshake with 1001 once queued frames are out.
  void close_going_away();
  // From any thread: cuts the TCP connection.
  void abort();
  // The host's send for this connection: any thread, never waits on the network.
  int send_text(const char* text, int len);

 private:
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t);
  void on_message_done();
  void enqueue(std::string text);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t);
  void close_after_writes(boost::beast::websocket::close_code code);
  void cut(const std::string& reason);
  void finish(boost::beast::error_code ec);
  std::string ending(boost::beast::error_code ec) const;

  server& srv_;
  std::unique_ptr<session_registry::slot> slot_;
  boost::beast::websocket::stream<close_code_guard<boost::beast::tcp_stream>> ws_;
  // The socket's strand; send posts to it from any thread.
  const boost::asio::any_io_executor executor_;
  const module_runner::lane_ptr module_lane_;
  connection_record record_;
  const std::uint64_t id_;
  const std::string peer_;
  const std::string origin_;
  // Bounds a closing handshake the host began; on the socket's strand.
  boost::asio::steady_timer close_timer_;

  // Owned by the socket's strand.
  boost::beast::flat_buffer buffer_;
  write_queue queue_;
  bool opened_ = false;
  bool finished_ = false;
  bool closing_ = false;
  bool reading_paused_ = false;
  int calls_pending_ = 0;
  boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::normal;
  std::string host_reason_;  // why the host ended the connection, when it did
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_WEBSOCKET_CONNECTION_H_
