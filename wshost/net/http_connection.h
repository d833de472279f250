// Job: one accepted TCP connection while it speaks HTTP: /health, static files, or the upgrade.
// Owner: itself (shared_ptr); the open connections hold it for shutdown.
// Threads: its socket's strand.
#ifndef ZELKAPP_WSHOST_NET_HTTP_CONNECTION_H_
#define ZELKAPP_WSHOST_NET_HTTP_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>

#include "wshost/net/connection_context.h"

namespace zelkapp {
namespace wshost {

class http_connection : public std::enable_shared_from_this<http_connection> {
 public:
  http_connection(std::shared_ptr<connection_context> context,
                  boost::asio::ip::tcp::socket&& socket);
  ~http_connection();

  void run();
  // From any thread: ends the connection, unless it has become a WebSocket.
  void stop();

 private:
  using request = boost::beast::http::request<boost::beast::http::string_body>;
  using response = boost::beast::http::response<boost::beast::http::string_body>;

  void do_read();
  // Checks the Host header of every request (and that Host and Origin come
  // once) before it answers.
  void on_read(boost::beast::error_code ec, std::size_t);
  // The first request waits for the verdict on who sent it (peer-check =
  // same-user), looked up off the network threads; false when it waits.
  bool wait_for_peer_check();
  void on_peer_checked(const peer_verdict& verdict);
  // What on_read does with a request once its connection may be served.
  void handle(request& req);
  // Hands a request with a key of 16 bytes from an allowed origin to a new
  // websocket_connection; refuses others with 400 or 403, or 503 when every
  // place for a WebSocket connection is taken.
  void upgrade(request& req);
  response answer(const request& req) const;
  // A browser's CORS preflight: 204 with the CORS and network headers for a page of an allowed
  // origin, 403 without any of them for another.
  response preflight(const request& req) const;
  response static_file(const request& req) const;
  response plain(const request& req, boost::beast::http::status status,
                 const std::string& text) const;
  // A plain answer to the request read, after which the connection ends.
  void refuse(boost::beast::http::status status, const std::string& text);
  void write(response res);

  const std::shared_ptr<connection_context> context_;
  boost::beast::tcp_stream stream_;
  // The socket's strand, kept apart: stream_ is moved away on an upgrade.
  const boost::asio::any_io_executor executor_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::string peer_;
  bool upgraded_ = false;
  bool peer_checked_ = false;  // the first request's sender was served
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_HTTP_CONNECTION_H_
