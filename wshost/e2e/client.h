// Job: a WebSocket and HTTP client for the end-to-end tests, on Boost.Beast with C++20 coroutines:
// many clients run at once on one io_context, and every operation is bounded in time (a stalled
// host fails the test instead of hanging it).
// Owner: each client is owned by the test coroutine that makes it.
// Threads: the io_context's; no lock.
#ifndef ZELKAPP_WSHOST_E2E_CLIENT_H_
#define ZELKAPP_WSHOST_E2E_CLIENT_H_

#include <json/value.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace zelkapp {
namespace e2e {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using http_response = http::response<http::string_body>;

// One request on a new connection; the target is sent exactly as given. An
// empty host means "127.0.0.1:port".
net::awaitable<http_response> http_request(unsigned short port, http::verb method,
                                           std::string target, std::string host = "");

// Sends req with exactly its own headers (repeated ones too) on a new
// connection to address:port and reads one answer.
net::awaitable<http_response> send_request(unsigned short port, http::request<http::empty_body> req,
                                           std::string address = "127.0.0.1");

class ws_client {
 public:
  explicit ws_client(net::any_io_executor ex);

  // The opening handshake with this Origin header (none when empty) and Host
  // (127.0.0.1:port when empty). Returns the error; on a refusal the host's
  // answer is in refusal().
  net::awaitable<beast::error_code> connect(unsigned short port, std::string origin,
                                            std::string host = "", int receive_buffer = 0);
  net::awaitable<beast::error_code> send(std::string text);
  net::awaitable<beast::error_code> send_binary(std::string bytes);
  // The next message; on error::closed, reason() holds the host's close frame.
  net::awaitable<beast::error_code> receive(std::string& text);
  net::awaitable<beast::error_code> close(
      websocket::close_code code = websocket::close_code::normal);
  // Ends the TCP connection without a closing handshake.
  void cut();
  // Pings the host when nothing came for half the idle time instead of giving
  // the connection up, for a connection that may wait long for its next
  // message (the soak's, while others finish).
  void keep_alive();

  // The client's own port once connected, 0 before; the host knows the
  // connection by it.
  unsigned short local_port() const;
  const websocket::response_type& refusal() const { return handshake_response_; }
  websocket::close_reason reason() const { return ws_.reason(); }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type handshake_response_;
};

// A reply as JSON; null when it does not parse.
Json::Value parse_json(const std::string& text);

// A request for the component's method func without parameters; its reply
// carries id as its call_cmd_id.
inline std::string request(const std::string& id, const std::string& func = "SOF_GetVersion") {
  return "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"" + func + "\",\"param\":[]}";
}

// The host's own origin for a port.
std::string own_origin(unsigned short port);

// The methods the module read from COM.idl, as debug_query_all_func lists
// them on a connection of its own: a JSON array, null when the answer is none.
net::awaitable<Json::Value> module_catalogue(unsigned short port);

// Suspends the calling coroutine for d.
net::awaitable<void> sleep_for(std::chrono::milliseconds d);

// Starts client(0) to client(n - 1) side by side on the calling coroutine's
// executor and returns once every one has ended; an exception ends only the
// client that threw it. The coroutines may refer to client's captures, which
// live until then.
net::awaitable<void> run_clients(int n, std::function<net::awaitable<void>(int)> client);

// Runs make() on ioc until it completes or limit passes; rethrows what it
// threw; throws on time-out.
void run(net::io_context& ioc, net::awaitable<void> task,
         std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_CLIENT_H_
