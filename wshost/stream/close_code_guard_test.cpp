// The guard under a real websocket::stream, on Beast's in-memory test stream:
// bytes read before the upgrade come first, reads of any size keep the frames
// whole, and Beast answers a close code that may not be sent with 1002 while
// it echoes the others.
#include "wshost/stream/close_code_guard.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/testing/case_name.h"
#include "wshost/stream/testing/client_frames.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using e2e::close_payload;
using e2e::masked_frame;
using zelkapp::testing::case_name;

std::string text(const std::string& t) { return masked_frame(1, t); }
std::string close(std::uint16_t code) { return masked_frame(8, close_payload(code, "bye")); }

struct guard_case {
  const char* name;
  std::string early;  // read before the upgrade
  std::string later;  // read through the guard
  std::vector<std::string> messages;
  int answer;  // the code of Beast's close frame
  websocket::error ends_with;
};

void PrintTo(const guard_case& c, std::ostream* os) { *os << c.name; }

const guard_case guard_cases[] = {
    {"close 5000 read early", close(5000), "", {}, 1002, websocket::error::bad_close_code},
    {"close 5000 cut in its header",
     close(5000).substr(0, 1),
     close(5000).substr(1),
     {},
     1002,
     websocket::error::bad_close_code},
    {"close 5000 cut between its code bytes",
     close(5000).substr(0, 7),
     close(5000).substr(7),
     {},
     1002,
     websocket::error::bad_close_code},
    {"text early, close 65535 later",
     text("hi"),
     close(65535),
     {"hi"},
     1002,
     websocket::error::bad_close_code},
    {"two texts and close 1000 early",
     text("a") + text("b") + close(1000),
     "",
     {"a", "b"},
     1000,
     websocket::error::closed},
    {"long text and close 4999 later",
     "",
     text(std::string(300, 't')) + close(4999),
     {std::string(300, 't')},
     4999,
     websocket::error::closed},
    {"nothing early, close 3000",
     "",
     text("x") + close(3000),
     {"x"},
     3000,
     websocket::error::closed},
    {"close 2999 refused by Beast itself",
     text("y"),
     close(2999),
     {"y"},
     1002,
     websocket::error::bad_close_code},
};

http::request<http::string_body> upgrade_request() {
  http::request<http::string_body> req{http::verb::get, "/", 11};
  req.set(http::field::host, "127.0.0.1:1");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(http::field::sec_websocket_version, "13");
  return req;
}

// The code of the close frame after the 101 answer in what the server wrote;
// -1 when there is none.
int close_code_written(const std::string& out) {
  if (out.compare(0, 12, "HTTP/1.1 101") != 0) return -1;
  std::size_t at = out.find("\r\n\r\n");
  if (at == std::string::npos) return -1;
  at += 4;
  while (at + 2 <= out.size()) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(out[at + i]); };
    const std::size_t length = byte(1) & 0x7f;  // the server's frames here are short
    if ((byte(0) & 0x0f) == 8) return length >= 2 ? (byte(2) << 8 | byte(3)) : -1;
    at += 2 + length;
  }
  return -1;
}

struct server_run {
  std::vector<std::string> messages;
  beast::error_code ended;
  std::string written;  // by the server
};

// A server connection over the guard, reading until the connection ends.
server_run run_server(const guard_case& c, std::size_t read_size) {
  net::io_context ioc;
  beast::test::stream local(ioc);
  beast::test::stream remote(ioc);
  local.connect(remote);
  if (read_size > 0) local.read_size(read_size);
  local.append(c.later);
  websocket::stream<close_code_guard<beast::test::stream>> ws(std::move(local), c.early);
  server_run r;
  beast::flat_buffer buffer;
  std::function<void()> read = [&] {
    ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      if (ec) {
        r.ended = ec;
        return;
      }
      r.messages.push_back(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      read();
    });
  };
  const auto req = upgrade_request();
  ws.async_accept(req, [&](beast::error_code ec) {
    if (ec) {
      r.ended = ec;
      return;
    }
    read();
  });
  // A generous bound: a guard that holds bytes back for good must not hang the test.
  ioc.run_for(std::chrono::seconds(20));
  r.written = std::string(remote.str());
  return r;
}

class guard_test : public ::testing::TestWithParam<guard_case> {};

TEST_P(guard_test, hands_on_every_frame_and_answers_the_close_frame) {
  const guard_case& c = GetParam();
  for (std::size_t read_size : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE("reads of at most " + std::to_string(read_size) + " bytes (0: any)");
    const server_run r = run_server(c, read_size);
    EXPECT_EQ(r.messages, c.messages);
    EXPECT_EQ(r.ended, c.ends_with) << r.ended.message();
    EXPECT_EQ(close_code_written(r.written), c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, guard_test, ::testing::ValuesIn(guard_cases),
                         case_name<guard_case>);

// A refused header reaches Beast as a close frame with the code to answer,
// which it sends at once: the payload the header declares never comes.
TEST(close_code_guard, answers_a_refused_header_with_its_code) {
  struct row {
    const char* name;
    std::string header;
    int answer;
  };
  const row rows[] = {
      {"over the limit", e2e::masked_header(0x81, 5000), 1009},
      {"the top length bit", e2e::masked_header(0x81, std::uint64_t{1} << 63), 1002},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    net::io_context ioc;
    beast::test::stream local(ioc);
    beast::test::stream remote(ioc);
    local.connect(remote);
    local.append(text("hi") + r.header);
    websocket::stream<close_code_guard<beast::test::stream>> ws(std::move(local), "", 1024);
    std::vector<std::string> messages;
    beast::error_code ended;
    beast::flat_buffer buffer;
    std::function<void()> read = [&] {
      ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
        if (ec) {
          ended = ec;
          return;
        }
        messages.push_back(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        read();
      });
    };
    ws.async_accept(upgrade_request(), [&](beast::error_code ec) {
      if (!ec) read();
    });
    ioc.run_for(std::chrono::seconds(20));
    EXPECT_EQ(messages, std::vector<std::string>{"hi"});
    EXPECT_EQ(ended, websocket::error::closed) << ended.message();
    EXPECT_EQ(ws.next_layer().refused(), r.answer);
    EXPECT_EQ(close_code_written(std::string(remote.str())), r.answer);
  }
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
