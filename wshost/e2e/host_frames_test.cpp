// The host's reading of the frames a page sends, driven byte by byte with a
// raw client: frames that come in the same write as the upgrade request (or
// partly so) are answered like any other, and a close frame whose code may
// not be sent is answered with 1002 while every allowed code is echoed; a
// frame header whose length cannot be served is answered at its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <ostream>

#include "common/testing/case_name.h"
#include "wshost/e2e/hosted.h"
#include "wshost/e2e/raw_client.h"

namespace zelkapp {
namespace e2e {
namespace {

using net::awaitable;
using zelkapp::testing::case_name;

std::string request(const std::string& id) {
  return "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"SOF_GetVersion\",\"param\":[]}";
}

constexpr std::size_t all = std::string::npos;

struct early_case {
  const char* name;
  std::vector<std::string> ids;  // one request frame each
  std::size_t with_header;       // bytes of the frames in the header's write
};

void PrintTo(const early_case& c, std::ostream* os) { *os << c.name; }

const early_case early_cases[] = {
    {"one frame", {"a"}, all},
    {"two frames", {"a", "b"}, all},
    {"a frame cut after its first byte", {"c"}, 1},
    {"a frame cut in its mask key", {"d"}, 4},
    {"a frame cut in its payload", {"e"}, 20},
    {"two frames, the second cut", {"f", "g"}, 70},
    {"a frame longer than one read (126 form)", {std::string(4000, 'x')}, all},
    {"a frame in the 127 form", {std::string(70000, 'y')}, all},
    {"a frame in the 127 form, cut", {std::string(70000, 'z')}, 30000},
};

class host_early_frames : public hosted, public ::testing::WithParamInterface<early_case> {
 protected:
  static void SetUpTestSuite() { start({}); }
};

TEST_P(host_early_frames, answers_frames_that_came_with_the_upgrade_request) {
  const early_case& c = GetParam();
  std::vector<std::string> replies;
  int close_code = 0;
  auto task = [&]() -> awaitable<void> {
    raw_client client(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await client.connect(port()));
    std::string frames;
    for (const std::string& id : c.ids) frames += masked_frame(1, request(id));
    const std::size_t first = std::min(c.with_header, frames.size());
    EXPECT_FALSE(co_await client.write(upgrade_request(port(), own_origin(port())) +
                                       frames.substr(0, first)));
    EXPECT_EQ(co_await client.read_handshake(), 101u);
    if (first < frames.size()) {
      co_await sleep_for(100ms);
      EXPECT_FALSE(co_await client.write(frames.substr(first)));
    }
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      host_message m;
      if (co_await client.read_message(m)) break;
      replies.push_back(parse_json(m.payload)["call_cmd_id"].asString());
    }
    EXPECT_FALSE(co_await client.write(masked_frame(8, close_payload(1000))));
    host_message m;
    if (!co_await client.read_message(m)) close_code = m.close_code();
  };
  run_test(task());
  EXPECT_EQ(replies.size(), c.ids.size());
  for (std::size_t i = 0; i < std::min(replies.size(), c.ids.size()); ++i) {
    // Not EXPECT_EQ: the ids run to 70000 characters.
    EXPECT_TRUE(replies[i] == c.ids[i])
        << "reply " << i << ": \"" << replies[i].substr(0, 40) << "\"";
  }
  EXPECT_EQ(close_code, 1000);
}

INSTANTIATE_TEST_SUITE_P(cases, host_early_frames, ::testing::ValuesIn(early_cases),
                         case_name<early_case>);

struct close_case {
  const char* name;
  std::uint16_t code;
  int answer;
  bool one_byte_per_write;
};

void PrintTo(const close_case& c, std::ostream* os) { *os << c.name; }

const close_case close_cases[] = {
    {"5000", 5000, 1002, false},
    {"65535", 65535, 1002, false},
    {"5000, one byte per write", 5000, 1002, true},
    {"1000", 1000, 1000, false},
    {"3000", 3000, 3000, false},
    {"4999", 4999, 4999, false},
    {"4999, one byte per write", 4999, 4999, true},
    {"999", 999, 1002, false},
    {"1005", 1005, 1002, false},
    {"2999", 2999, 1002, false},
};

class host_close_codes : public hosted, public ::testing::WithParamInterface<close_case> {
 protected:
  static void SetUpTestSuite() { start({}); }
};

TEST_P(host_close_codes, echoes_allowed_codes_and_answers_others_with_1002) {
  const close_case& c = GetParam();
  host_message answer;
  beast::error_code after_answer;
  auto task = [&]() -> awaitable<void> {
    raw_client client(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await client.connect(port()));
    EXPECT_FALSE(co_await client.write(upgrade_request(port(), own_origin(port()))));
    EXPECT_EQ(co_await client.read_handshake(), 101u);
    const std::string close = masked_frame(8, close_payload(c.code, "bye"));
    if (c.one_byte_per_write) {
      for (char b : close) {
        EXPECT_FALSE(co_await client.write(std::string(1, b)));
        co_await sleep_for(10ms);
      }
    } else {
      EXPECT_FALSE(co_await client.write(close));
    }
    EXPECT_FALSE(co_await client.read_message(answer));
    // The host ends the connection after its close frame.
    host_message more;
    after_answer = co_await client.read_message(more);
  };
  run_test(task());
  EXPECT_EQ(answer.opcode, 8);
  EXPECT_EQ(answer.close_code(), c.answer);
  EXPECT_EQ(after_answer, net::error::eof) << after_answer.message();
}

INSTANTIATE_TEST_SUITE_P(cases, host_close_codes, ::testing::ValuesIn(close_cases),
                         case_name<close_case>);

// Frame headers sent alone, with no payload after them: a length the host
// cannot serve is answered at once, not when a payload that never comes
// would have arrived.
constexpr std::uint64_t header_limit = 1024;

struct header_case {
  const char* name;
  std::string before;   // whole frames sent ahead of the header
  unsigned char first;  // the header's FIN bit and opcode
  std::uint64_t declared;
  int answer;
  const char* reason;  // the host's log names it so
};

void PrintTo(const header_case& c, std::ostream* os) { *os << c.name; }

// The first fragment of a text message: a text frame without its FIN bit.
std::string first_fragment(std::size_t size) {
  std::string f = masked_frame(1, std::string(size, 'f'));
  f[0] = 0x01;
  return f;
}

const char over_limit_reason[] = "a message over 1024 bytes (1009)";
const char top_bit_reason[] = "a frame length with its top bit set (1002)";

const header_case header_cases[] = {
    {"a text frame one byte over the limit", "", 0x81, header_limit + 1, 1009, over_limit_reason},
    {"a text frame of a terabyte", "", 0x81, std::uint64_t{1} << 40, 1009, over_limit_reason},
    {"a binary frame over the limit", "", 0x82, 70000, 1009, over_limit_reason},
    {"a continuation that takes its message over the limit", first_fragment(1000), 0x80, 25, 1009,
     over_limit_reason},
    {"a text frame after a reply", masked_frame(1, request("r")), 0x81, 5000, 1009,
     over_limit_reason},
    {"the length's top bit", "", 0x81, std::uint64_t{1} << 63, 1002, top_bit_reason},
    {"every length bit", "", 0x81, ~std::uint64_t{0}, 1002, top_bit_reason},
    {"the top bit on a continuation", first_fragment(10), 0x80, ~std::uint64_t{0} - 1, 1002,
     top_bit_reason},
};

class host_frame_headers : public hosted, public ::testing::WithParamInterface<header_case> {
 protected:
  static void SetUpTestSuite() { start({"--max-message", std::to_string(header_limit)}); }
};

TEST_P(host_frame_headers, answers_a_length_it_cannot_serve_at_the_header) {
  const header_case& c = GetParam();
  host_message answer;
  beast::error_code answer_error;
  beast::error_code after_answer;
  double seconds = -1;
  unsigned short local_port = 0;
  auto task = [&]() -> awaitable<void> {
    raw_client client(co_await net::this_coro::executor);
    EXPECT_FALSE(co_await client.connect(port()));
    local_port = client.local_port();
    EXPECT_FALSE(co_await client.write(upgrade_request(port(), own_origin(port()))));
    EXPECT_EQ(co_await client.read_handshake(), 101u);
    if (!c.before.empty()) EXPECT_FALSE(co_await client.write(c.before));
    const auto sent_at = std::chrono::steady_clock::now();
    EXPECT_FALSE(co_await client.write(masked_header(c.first, c.declared)));
    // A reply to a whole request sent before comes first.
    do {
      answer_error = co_await client.read_message(answer);
    } while (!answer_error && answer.opcode == 1);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_at).count();
    // The host ends the connection after its close frame.
    host_message more;
    after_answer = co_await client.read_message(more);
  };
  run_test(task());
  std::printf("[ figures  ] %s: %s %.3f s after the header\n", c.name,
              answer_error ? "no close frame" : "the host's close frame", seconds);
  EXPECT_FALSE(answer_error) << "no close frame: " << answer_error.message();
  EXPECT_EQ(answer.opcode, 8);
  EXPECT_EQ(answer.close_code(), c.answer);
  EXPECT_EQ(after_answer, net::error::eof) << after_answer.message();
  EXPECT_TRUE(
      host_->wait_for_log("from 127.0.0.1:" + std::to_string(local_port) + ": " + c.reason, 1, 20s))
      << host_->log().substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(cases, host_frame_headers, ::testing::ValuesIn(header_cases),
                         case_name<header_case>);

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
