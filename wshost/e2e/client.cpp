/*
 * Gives the tests coroutines that talk to a host over real TCP connections, and the means to run
 * them. run drives one task on the io_context until it ends, and that task may start many more
 * through run_clients. The HTTP helpers open a connection per request and throw on failure, while
 * ws_client keeps one connection and returns error codes, so a test can examine a refusal or a
 * close. A ws_client must connect before it sends or receives.
 */
#include "wshost/e2e/client.h"

#include <json/reader.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <sstream>
#include <stdexcept>

namespace zelkapp {
namespace e2e {

namespace {

// With this token an operation hands back its error code in a tuple instead of throwing, which is
// why the results below are unpacked with std::tie or a structured binding.
constexpr auto use_error = net::as_tuple(net::use_awaitable);
using tcp = net::ip::tcp;

tcp::endpoint loopback(unsigned short port) {
  return tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port);
}

}  // namespace

Json::Value parse_json(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(b, in, &v, &errors);
  return v;
}

std::string own_origin(unsigned short port) { return "http://127.0.0.1:" + std::to_string(port); }

net::awaitable<Json::Value> module_catalogue(unsigned short port) {
  ws_client c(co_await net::this_coro::executor);
  std::string reply;
  // The steps run in order and the first one to return an error ends the chain, giving a null
  // value.
  if (co_await c.connect(port, own_origin(port)) ||
      co_await c.send("{\"call_cmd_id\":\"all\",\"zelk_func_name\":\"debug_query_all_func\"}") ||
      co_await c.receive(reply))
    co_return Json::Value();
  co_await c.close();
  // The reply carries its result as JSON text inside the string retVal, so it is parsed twice:
  // once for the envelope, once for the list.
  co_return parse_json(parse_json(reply)["retVal"].asString());
}

net::awaitable<http_response> http_request(unsigned short port, http::verb method,
                                           std::string target, std::string host) {
  http::request<http::empty_body> req{method, target, 11};
  req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  req.set(http::field::connection, "close");
  co_return co_await send_request(port, std::move(req));
}

net::awaitable<http_response> send_request(unsigned short port, http::request<http::empty_body> req,
                                           std::string address) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  // Set once, this deadline covers connecting, writing and reading together; passing it throws out
  // of the pending operation.
  stream.expires_after(std::chrono::seconds(20));
  const tcp::endpoint to(net::ip::make_address(address), port);
  co_await stream.async_connect(to, net::use_awaitable);
  co_await http::async_write(stream, req, net::use_awaitable);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // An answer to HEAD may announce a Content-Length but has no body; without skip the parser would
  // wait for those bytes.
  if (req.method() == http::verb::head) parser.skip(true);
  co_await http::async_read(stream, buffer, parser, net::use_awaitable);
  co_return parser.release();
}

ws_client::ws_client(net::any_io_executor ex) : ws_(ex) {}

net::awaitable<beast::error_code> ws_client::connect(unsigned short port, std::string origin,
                                                     std::string host, int receive_buffer) {
  auto& socket = beast::get_lowest_layer(ws_);
  beast::error_code ec;
  // The socket is opened here as IPv4 to match loopback; otherwise async_connect opens it itself.
  if (receive_buffer > 0) {
    // Set before connecting, so the window the host sees stays small.
    socket.socket().open(tcp::v4(), ec);
    if (!ec) socket.socket().set_option(net::socket_base::receive_buffer_size(receive_buffer), ec);
    if (ec) co_return ec;
  }
  socket.expires_after(std::chrono::seconds(20));
  std::tie(ec) = co_await socket.async_connect(loopback(port), use_error);
  if (ec) co_return ec;
  socket.socket().set_option(tcp::no_delay(true), ec);
  // The TCP deadline is switched off before the WebSocket timeouts take over, or it would cut a
  // connection that is still in use after 20 seconds.
  socket.expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(20);
  timeouts.idle_timeout = std::chrono::seconds(30);
  // Without pings, a connection silent for 30 seconds ends with an error, so a stalled host shows
  // up; keep_alive reverses this.
  timeouts.keep_alive_pings = false;
  ws_.set_option(timeouts);
  // The origin is captured by value because the decorator runs later, during the handshake. An
  // empty one adds no header at all.
  ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
  }));
  ws_.read_message_max(64 * 1024 * 1024);
  // Named, not a temporary inside the co_await: g++ 12 frees such temporaries wrongly.
  const std::string host_header = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  // The host's answer is stored in the member even when it refuses the upgrade, so refusal can
  // show it.
  std::tie(ec) = co_await ws_.async_handshake(handshake_response_, host_header, "/", use_error);
  co_return ec;
}

net::awaitable<beast::error_code> ws_client::send(std::string text) {
  // The mode stays set on the stream, so each send chooses its own; a text sent after send_binary
  // would otherwise go out as binary. The text is taken by value, so it lives in the coroutine
  // until the write is done.
  ws_.text(true);
  auto [ec, n] = co_await ws_.async_write(net::buffer(text), use_error);
  co_return ec;
}

net::awaitable<beast::error_code> ws_client::send_binary(std::string bytes) {
  ws_.binary(true);
  auto [ec, n] = co_await ws_.async_write(net::buffer(bytes), use_error);
  co_return ec;
}

net::awaitable<beast::error_code> ws_client::receive(std::string& text) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await ws_.async_read(buffer, use_error);
  // The caller's text is replaced on an error too, with whatever had arrived.
  text = beast::buffers_to_string(buffer.data());
  co_return ec;
}

net::awaitable<beast::error_code> ws_client::close(websocket::close_code code) {
  auto [ec] = co_await ws_.async_close(code, use_error);
  co_return ec;
}

unsigned short ws_client::local_port() const {
  beast::error_code ec;
  const tcp::endpoint ep = beast::get_lowest_layer(ws_).socket().local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void ws_client::keep_alive() {
  websocket::stream_base::timeout timeouts{};
  // The current options are read first so that the handshake and idle times set by connect stay.
  // Call this after connect, which turns pings off again.
  ws_.get_option(timeouts);
  timeouts.keep_alive_pings = true;
  ws_.set_option(timeouts);
}

void ws_client::cut() {
  // Errors are ignored, since the host may already have ended the connection.
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).close();
}

net::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  net::steady_timer t(co_await net::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(net::use_awaitable);
}

net::awaitable<void> run_clients(int n, std::function<net::awaitable<void>(int)> client) {
  auto ex = co_await net::this_coro::executor;
  // The completion handlers refer to this counter in the coroutine's frame, so the frame must
  // outlive them; the loop below waits for that, looking every 10 ms.
  int finished = 0;
  for (int i = 0; i < n; ++i) {
    net::co_spawn(ex, client(i), [&finished](std::exception_ptr) { ++finished; });
  }
  while (finished < n) co_await sleep_for(std::chrono::milliseconds(10));
}

void run(net::io_context& ioc, net::awaitable<void> task, std::chrono::seconds limit) {
  bool done = false;
  std::exception_ptr failure;
  net::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) {
    done = true;
    failure = e;
  });
  // A context that ran out of work or was stopped by an earlier run stays stopped, and would run
  // nothing until restarted.
  ioc.restart();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // At most one handler runs per turn, so done is looked at after each, and the wait itself ends
    // at the deadline.
    ioc.run_one_until(deadline);
  }
  if (!done) {
    ioc.stop();
    throw std::runtime_error("the test did not finish within " + std::to_string(limit.count()) +
                             " s");
  }
  // The task's exception is kept until the loop has ended and then thrown to the caller, so a
  // failure inside a coroutine reaches the test.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace e2e
}  // namespace zelkapp
