/*
 * Plays the client side of a WebSocket connection by hand over one TCP stream. Incoming bytes
 * collect in in_, which the handshake and frame readers share: each asks fill for what it needs,
 * then cuts its part off the front and leaves the rest for the next. So read_handshake has to come
 * before the first read_message, or the HTTP answer would be parsed as a frame.
 */
#include "wshost/e2e/raw_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelkapp {
namespace e2e {

namespace {

// Makes failures come back as a value to unpack instead of an exception.
constexpr auto use_error = net::as_tuple(net::use_awaitable);
constexpr auto time_limit = std::chrono::seconds(20);

}  // namespace

std::string upgrade_request(unsigned short port, const std::string& origin) {
  return "GET / HTTP/1.1\r\n"
         "Host: 127.0.0.1:" +
         std::to_string(port) +
         "\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Version: 13\r\n"
         "Origin: " +
         origin + "\r\n\r\n";
}

int host_message::close_code() const {
  if (opcode != 8 || payload.size() < 2) return -1;
  // Bytes 0x03 0xE8 give 1000. Without the casts, a signed char of 0x80 or more would extend its
  // sign into the upper bits.
  return static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]);
}

raw_client::raw_client(net::any_io_executor ex) : stream_(ex) {}

net::awaitable<beast::error_code> raw_client::connect(unsigned short port) {
  stream_.expires_after(time_limit);
  auto [ec] = co_await stream_.async_connect(
      net::ip::tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), use_error);
  // Otherwise a small write could be held back until the one before it is acknowledged, and go out
  // merged with later ones.
  if (!ec) stream_.socket().set_option(net::ip::tcp::no_delay(true), ec);
  co_return ec;
}

unsigned short raw_client::local_port() {
  beast::error_code ec;
  return stream_.socket().local_endpoint(ec).port();
}

net::awaitable<beast::error_code> raw_client::write(const std::string& bytes) {
  stream_.expires_after(time_limit);
  auto [ec, n] = co_await net::async_write(stream_, net::buffer(bytes), use_error);
  co_return ec;
}

// n is the total wanted in in_, not an addition to it; one read may bring more than that.
net::awaitable<beast::error_code> raw_client::fill(std::size_t n) {
  while (in_.size() < n) {
    char chunk[4096];
    stream_.expires_after(time_limit);
    auto [ec, got] = co_await stream_.async_read_some(net::buffer(chunk), use_error);
    if (ec) co_return ec;
    in_.append(chunk, got);
  }
  co_return beast::error_code{};
}

net::awaitable<unsigned> raw_client::read_handshake() {
  std::size_t end;
  while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
    // Asks for at least one more byte, then searches the whole buffer again, so an end mark split
    // between reads is found.
    if (co_await fill(in_.size() + 1)) co_return 0;
  }
  const std::string head = in_.substr(0, end);
  // Frames that arrived together with the answer stay in in_.
  in_.erase(0, end + 4);
  // "HTTP/1.1 101 Switching Protocols"
  if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.size() < 12) co_return 0;
  co_return static_cast<unsigned>(std::stoul(head.substr(9, 3)));
}

net::awaitable<beast::error_code> raw_client::read_frame(int& opcode, bool& fin,
                                                         std::string& payload) {
  // Nothing is removed until the whole frame is buffered, so offsets count from its first byte
  // throughout.
  if (auto ec = co_await fill(2)) co_return ec;
  const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(in_[i]); };
  // The host never masks what it sends.
  if (byte(1) & 0x80) co_return websocket::error::bad_masked_frame;
  std::uint64_t n = byte(1) & 0x7f;
  std::size_t header = 2;
  if (n == 126 || n == 127) {
    // 126 and 127 announce a big-endian length in the next 2 or 8 bytes: 126, 0x01, 0x00 means 256
    // bytes after a 4-byte header.
    const std::size_t extra = n == 126 ? 2 : 8;
    if (auto ec = co_await fill(2 + extra)) co_return ec;
    n = 0;
    for (std::size_t i = 0; i < extra; ++i) n = n << 8 | byte(2 + i);
    header += extra;
  }
  if (auto ec = co_await fill(header + n)) co_return ec;
  opcode = byte(0) & 0x0f;
  fin = (byte(0) & 0x80) != 0;
  payload = in_.substr(header, n);
  in_.erase(0, header + n);
  co_return beast::error_code{};
}

net::awaitable<beast::error_code> raw_client::read_message(host_message& message) {
  message = host_message{};
  bool fin = false;
  while (!fin) {
    int opcode = 0;
    std::string piece;
    if (auto ec = co_await read_frame(opcode, fin, piece)) co_return ec;
    // Continuation frames (opcode 0) keep the first frame's opcode.
    if (message.opcode < 0) message.opcode = opcode;
    message.payload += piece;
  }
  co_return beast::error_code{};
}

}  // namespace e2e
}  // namespace zelkapp
