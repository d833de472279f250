// The tracker must keep to the frame boundaries whatever the reads look like:
// a close code is rewritten only in a close frame, only when it may not be
// sent, and never handed on with one of its two bytes still to come.
#include "wshost/stream/client_frame_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "common/testing/case_name.h"
#include "wshost/stream/testing/client_frames.h"

namespace zelkapp {
namespace wshost {
namespace {

using e2e::close_payload;
using e2e::masked_frame;
using zelkapp::testing::case_name;

struct frame_row {
  int opcode;
  std::string payload;  // as the client sends it
  std::string seen;     // as it must reach Beast
};

frame_row kept(int opcode, std::string payload) { return {opcode, payload, payload}; }
frame_row spoiled(std::uint16_t code, const std::string& reason = "") {
  return {8, close_payload(code, reason), close_payload(1005, reason)};
}

struct track_case {
  const char* name;
  std::vector<frame_row> frames;
};

void PrintTo(const track_case& c, std::ostream* os) { *os << c.name; }

const track_case track_cases[] = {
    {"close 5000", {spoiled(5000, "bye")}},
    {"close 65535", {spoiled(65535)}},
    {"close 4999 kept", {kept(8, close_payload(4999, "bye"))}},
    {"close 3000 kept", {kept(8, close_payload(3000))}},
    {"close 1000 kept", {kept(8, close_payload(1000))}},
    {"close 999 kept for Beast to refuse", {kept(8, close_payload(999))}},
    {"close without a code", {kept(8, "")}},
    {"close with one byte", {kept(8, "\x13")}},
    {"ping whose payload looks like a code", {kept(9, close_payload(5000))}},
    {"text whose payload looks like a close frame",
     {kept(1, masked_frame(8, close_payload(5000))), spoiled(5000)}},
    {"after a text frame in the 126 form", {kept(1, std::string(300, 't')), spoiled(5000)}},
    {"after a text frame of 65535 bytes", {kept(1, std::string(65535, 'u')), spoiled(6000)}},
    {"after a text frame in the 127 form", {kept(1, std::string(70000, 'v')), spoiled(65535)}},
    {"several frames in one read",
     {kept(1, "a"), kept(9, ""), kept(1, "bb"), kept(10, "p"), spoiled(5001, "x")}},
};

struct stream_bytes {
  std::string in;                      // what the client sends
  std::string seen;                    // what must reach Beast
  std::vector<std::size_t> code_ends;  // offsets of each close code's second byte
};

stream_bytes lay_out(const std::vector<frame_row>& frames) {
  stream_bytes b;
  for (const frame_row& f : frames) {
    if (f.opcode == 8 && f.payload.size() >= 2) {
      b.code_ends.push_back(b.in.size() + e2e::masked_header_size(f.payload.size()) + 1);
    }
    b.in += masked_frame(f.opcode, f.payload);
    b.seen += masked_frame(f.opcode, f.seen);
  }
  return b;
}

// Feeds bytes in reads of the given sizes as close_code_guard does: what is
// not settled is offered again ahead of the next read. Fails the test when a
// close code's first byte is handed on without its second.
std::string feed(const stream_bytes& b, const std::vector<std::size_t>& reads) {
  client_frame_tracker tracker;
  std::string pending;
  std::string out;
  std::size_t at = 0;
  for (std::size_t n : reads) {
    pending += b.in.substr(at, n);
    at += n;
    const std::size_t settled =
        tracker.settle(reinterpret_cast<unsigned char*>(pending.data()), pending.size());
    EXPECT_LE(settled, pending.size());
    out += pending.substr(0, settled);
    pending.erase(0, settled);
    for (std::size_t end : b.code_ends) {
      EXPECT_NE(out.size(), end) << "a close code handed on half, after " << at << " bytes";
    }
  }
  EXPECT_EQ(pending, "") << "bytes held back at the end";
  return out;
}

class tracker_test : public ::testing::TestWithParam<track_case> {};

TEST_P(tracker_test, settles_everything_in_one_read) {
  const stream_bytes b = lay_out(GetParam().frames);
  EXPECT_TRUE(feed(b, {b.in.size()}) == b.seen);
}

TEST_P(tracker_test, gives_the_same_bytes_however_two_reads_divide_them) {
  const stream_bytes b = lay_out(GetParam().frames);
  // Every split near the ends, where the headers are, and a sample of the rest.
  const std::size_t n = b.in.size();
  for (std::size_t k = 0; k <= n;
       k += (k < 64 || k + 64 >= n) ? 1 : std::min<std::size_t>(97, n - 64 - k)) {
    EXPECT_TRUE(feed(b, {k, n - k}) == b.seen) << "split at " << k;
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_P(tracker_test, gives_the_same_bytes_one_byte_per_read) {
  const stream_bytes b = lay_out(GetParam().frames);
  EXPECT_TRUE(feed(b, std::vector<std::size_t>(b.in.size(), 1)) == b.seen);
}

INSTANTIATE_TEST_SUITE_P(cases, tracker_test, ::testing::ValuesIn(track_cases),
                         case_name<track_case>);

TEST(client_frame_tracker, holds_back_a_close_code_until_both_bytes_are_in) {
  std::string close = masked_frame(8, close_payload(5000));
  client_frame_tracker tracker;
  auto* p = reinterpret_cast<unsigned char*>(close.data());
  EXPECT_EQ(tracker.settle(p, 1), 0u);  // half a header
  EXPECT_EQ(tracker.settle(p, 6), 0u);  // the header, no code byte
  EXPECT_EQ(tracker.settle(p, 7), 0u);  // one code byte
  EXPECT_EQ(tracker.settle(p, 8), 8u);
  EXPECT_EQ(((p[6] ^ 0x37) << 8) | (p[7] ^ 0xfa), 1005);
}

TEST(client_frame_tracker, follows_an_unmasked_frame_too) {
  // Beast refuses such frames from a client; the boundaries must still hold.
  std::string bytes = std::string("\x81\x02hi", 4) + masked_frame(8, close_payload(5000));
  const std::string seen = std::string("\x81\x02hi", 4) + masked_frame(8, close_payload(1005));
  client_frame_tracker tracker;
  EXPECT_EQ(tracker.settle(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()),
            bytes.size());
  EXPECT_EQ(bytes, seen);
}

// A header whose length cannot be served is refused as soon as it is whole,
// with the frames before it settled and nothing from it on.
struct refusal_case {
  const char* name;
  std::string before;  // frames settled ahead of the header
  std::string header;
  std::uint16_t refused;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t limit = 100;

std::string fragment(const std::string& payload) {
  std::string f = masked_frame(1, payload);
  f[0] = 0x01;  // no FIN
  return f;
}

const refusal_case refusal_cases[] = {
    {"a text frame one byte over", "", e2e::masked_header(0x81, limit + 1), 1009},
    {"a text frame at the limit", "", e2e::masked_header(0x81, limit), 0},
    {"a binary frame over, in the 127 form", masked_frame(1, "a"), e2e::masked_header(0x82, 70000),
     1009},
    {"a continuation past the limit", fragment(std::string(60, 'f')), e2e::masked_header(0x80, 41),
     1009},
    {"a continuation up to the limit", fragment(std::string(60, 'f')), e2e::masked_header(0x80, 40),
     0},
    {"a new message after a whole one", masked_frame(1, std::string(90, 'w')),
     e2e::masked_header(0x81, 90), 0},
    {"the length's top bit", "", e2e::masked_header(0x81, std::uint64_t{1} << 63), 1002},
    {"the top bit on a ping", "", e2e::masked_header(0x89, ~std::uint64_t{0}), 1002},
    {"a long ping, for Beast to refuse", "", e2e::masked_header(0x89, 200), 0},
    {"a long close frame, for Beast to refuse", "", e2e::masked_header(0x88, 1 << 20), 0},
};

class refusal_test : public ::testing::TestWithParam<refusal_case> {};

TEST_P(refusal_test, refuses_at_the_header_however_reads_divide_it) {
  const refusal_case& c = GetParam();
  const std::string in = c.before + c.header;
  for (std::size_t read = 1; read <= in.size(); ++read) {
    client_frame_tracker tracker(limit);
    std::string pending;
    std::size_t settled = 0;
    for (std::size_t at = 0; at < in.size(); at += read) {
      pending += in.substr(at, read);
      const std::size_t n =
          tracker.settle(reinterpret_cast<unsigned char*>(pending.data()), pending.size());
      settled += n;
      pending.erase(0, n);
    }
    EXPECT_EQ(tracker.refused(), c.refused) << "reads of " << read;
    // A refused header is never handed on; an accepted one is, its payload to come.
    EXPECT_EQ(settled, c.refused ? c.before.size() : in.size()) << "reads of " << read;
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(cases, refusal_test, ::testing::ValuesIn(refusal_cases),
                         case_name<refusal_case>);

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
