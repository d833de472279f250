// The host's text frames, read back by Beast's own frame reader as a page's
// browser would read them, and the sharing of one frame between sends of the
// same text.
#include "wshost/stream/text_frame.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <string>
#include <thread>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace beast = boost::beast;
using zelkapp::testing::case_name;

struct length_case {
  const char* name;
  std::size_t len;
  std::size_t header;  // bytes before the text
};

const length_case length_cases[] = {
    {"empty", 0, 2},
    {"the longest with a one byte length", 125, 2},
    {"the shortest with a two byte length", 126, 4},
    {"the longest with a two byte length", 65535, 4},
    {"the shortest with an eight byte length", 65536, 10},
    {"a megabyte", 1024 * 1024, 10},
};

class text_frame_length : public ::testing::TestWithParam<length_case> {};

// A client stream reads what the host wrote: the text comes back whole, as
// one text message.
TEST_P(text_frame_length, reads_back_as_one_text_message) {
  const length_case& c = GetParam();
  std::string text(c.len, '\0');
  for (std::size_t i = 0; i < c.len; ++i) text[i] = static_cast<char>('a' + i % 26);
  const frame_bytes frame = text_frame(text.data(), text.size());
  ASSERT_EQ(frame->size(), c.header + c.len);
  EXPECT_EQ(frame->substr(c.header), text);

  boost::asio::io_context ioc;
  beast::websocket::stream<beast::test::stream> client(ioc);
  client.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::client));
  client.read_message_max(0);
  // A client that has opened its connection: the frames are read as its.
  beast::test::stream server_side(ioc);
  client.next_layer().connect(server_side);
  beast::websocket::stream<beast::test::stream&> server(server_side);
  server.async_accept([](beast::error_code) {});
  client.async_handshake("localhost", "/", [](beast::error_code ec) { ASSERT_FALSE(ec); });
  ioc.run();
  ioc.restart();
  server_side.write_some(boost::asio::buffer(*frame));
  beast::flat_buffer got;
  beast::error_code ec;
  client.async_read(got, [&](beast::error_code e, std::size_t) { ec = e; });
  ioc.run();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(client.got_text());
  EXPECT_EQ(beast::buffers_to_string(got.data()), text);
}

INSTANTIATE_TEST_SUITE_P(cases, text_frame_length, ::testing::ValuesIn(length_cases),
                         case_name<length_case>);

TEST(shared_text_frame, hands_out_one_frame_for_the_same_text) {
  const std::string notice = "{\"call_cmd_id\":\"onUsbkeyChange\"}";
  const frame_bytes first = shared_text_frame(notice.data(), notice.size());
  const std::string copy = notice;  // the same text elsewhere
  EXPECT_EQ(shared_text_frame(copy.data(), copy.size()), first);
}

TEST(shared_text_frame, builds_a_new_frame_for_other_text_at_the_same_place) {
  std::string buffer = "insert";
  const frame_bytes first = shared_text_frame(buffer.data(), buffer.size());
  buffer = "remove";  // the module reuses its buffer
  const frame_bytes second = shared_text_frame(buffer.data(), buffer.size());
  EXPECT_NE(second, first);
  EXPECT_EQ(second->substr(2), "remove");
  EXPECT_EQ(first->substr(2), "insert") << "a frame already handed out never changes";
  const frame_bytes shorter = shared_text_frame(buffer.data(), 3);
  EXPECT_EQ(shorter->substr(2), "rem");
}

TEST(shared_text_frame, hands_the_same_frame_to_another_thread) {
  const std::string text = "key removed";
  const frame_bytes here = shared_text_frame(text.data(), text.size());
  frame_bytes there;
  std::thread other([&] { there = shared_text_frame(text.data(), text.size()); });
  other.join();
  EXPECT_EQ(there, here);
}

TEST(shared_text_frame, keeps_no_long_text) {
  const std::string text(8192, 'r');
  const frame_bytes first = shared_text_frame(text.data(), text.size());
  EXPECT_NE(shared_text_frame(text.data(), text.size()), first);
  EXPECT_EQ(*shared_text_frame(text.data(), text.size()), *first);
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
