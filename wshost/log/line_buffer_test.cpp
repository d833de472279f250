// The request log buffer hands on whole lines whatever pieces the pipe reads
// them in, and a full buffer drops its oldest lines, counted, instead of
// refusing new ones.
#include "wshost/log/line_buffer.h"

#include <gtest/gtest.h>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

using lines = std::vector<std::string>;
using zelkapp::testing::case_name;

// One run of a fresh buffer: what goes in, then the lines and the drop count that must come out.
struct split_case {
  const char* name;
  std::size_t capacity, longest_line;
  lines reads;     // the pieces as read from the pipe
  bool finish;     // the input ends after them
  lines expected;  // what take() hands on
  std::uint64_t dropped;
};

// Cutting across reads, with a longest line of 4: "ab" waits and leaves room for 2, so "cdef"
// completes "abcd" and leaves "ef"; "g\n" then fits and gives "efg\n". Dropping, with a capacity
// of 10: "a\n", "b\n" and "c\n" hold 6 bytes, and a line of 10 fits only once all three are gone.
const split_case split_cases[] = {
    {"one line in one read", 100, 50, {"a\n"}, false, {"a\n"}, 0},
    {"two lines in one read", 100, 50, {"a\nbb\n"}, false, {"a\n", "bb\n"}, 0},
    {"a line across reads", 100, 50, {"ab", "c\nd", "\n"}, false, {"abc\n", "d\n"}, 0},
    {"a line byte by byte", 100, 50, {"x", "y", "\n"}, false, {"xy\n"}, 0},
    {"carriage returns stay", 100, 50, {"a\r", "\nb\r\n"}, false, {"a\r\n", "b\r\n"}, 0},
    {"empty lines", 100, 50, {"\n\n"}, false, {"\n", "\n"}, 0},
    {"an unfinished line waits", 100, 50, {"a\nb"}, false, {"a\n"}, 0},
    {"the input's end finishes it", 100, 50, {"a\nb"}, true, {"a\n", "b"}, 0},
    {"an empty read", 100, 50, {"", "a\n", ""}, false, {"a\n"}, 0},
    {"a line of the longest size stays whole", 100, 4, {"abc\n"}, false, {"abc\n"}, 0},
    {"a longer line is cut", 100, 4, {"abcdefghij\n"}, false, {"abcd", "efgh", "ij\n"}, 0},
    {"a longer line in pieces is cut", 100, 4, {"ab", "cdef", "g\n"}, false, {"abcd", "efg\n"}, 0},
    {"the oldest lines go first", 8, 8, {"aa\n", "bb\n", "cc\n"}, false, {"bb\n", "cc\n"}, 1},
    {"exactly full drops nothing", 10, 10, {"aaaa\nbbbb\n"}, false, {"aaaa\n", "bbbb\n"}, 0},
    {"a long line drops several", 10, 10, {"a\nb\nc\n", "ddddddddd\n"}, false, {"ddddddddd\n"}, 3},
};

class line_buffer_split : public ::testing::TestWithParam<split_case> {};

// The byte count is compared before take(), which resets it to zero. It covers complete lines
// only, so text still waiting for its newline must not show up in it.
TEST_P(line_buffer_split, hands_on_whole_lines) {
  const split_case& c = GetParam();
  line_buffer buffer(c.capacity, c.longest_line);
  for (const std::string& r : c.reads) buffer.append(r);
  if (c.finish) buffer.finish();
  EXPECT_EQ(buffer.dropped(), c.dropped);
  std::size_t bytes = 0;
  for (const std::string& l : c.expected) bytes += l.size();
  EXPECT_EQ(buffer.bytes(), bytes);
  EXPECT_EQ(buffer.take(), c.expected);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(cases, line_buffer_split, ::testing::ValuesIn(split_cases),
                         case_name<split_case>);

// Each line is 4 bytes, so a capacity of 8 holds two. The third line drops one; after the take two
// more fit again, and the last two drop one each, which brings the total to 3 because take() does
// not reset it.
TEST(line_buffer, keeps_counting_drops_across_takes) {
  line_buffer buffer(8, 8);
  buffer.append("111\n222\n333\n");
  EXPECT_EQ(buffer.dropped(), 1u);
  EXPECT_EQ(buffer.take(), (lines{"222\n", "333\n"}));
  buffer.append("444\n555\n666\n777\n");
  EXPECT_EQ(buffer.dropped(), 3u);
  EXPECT_EQ(buffer.take(), (lines{"666\n", "777\n"}));
}

// "bc" is not yet an entry when take() runs, so it stays behind and the next read completes it.
TEST(line_buffer, an_unfinished_line_survives_a_take) {
  line_buffer buffer(100, 50);
  buffer.append("a\nbc");
  EXPECT_EQ(buffer.take(), (lines{"a\n"}));
  buffer.append("d\n");
  EXPECT_EQ(buffer.take(), (lines{"bcd\n"}));
}

// Lines run from 1 to 97 bytes with their newline, below the longest line of 100, so none is cut
// and each append adds exactly one entry. That is why the lines held and the lines dropped must
// add up to the lines put in.
TEST(line_buffer, never_holds_more_than_its_capacity) {
  line_buffer buffer(1000, 100);
  std::uint64_t lines_in = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string line = std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
    buffer.append(line);
    ++lines_in;
    ASSERT_LE(buffer.bytes(), 1000u);
  }
  const lines held = buffer.take();
  EXPECT_EQ(held.size() + buffer.dropped(), lines_in);
  EXPECT_EQ(held.back(), std::string(4999 % 97, 'x') + "\n");  // the newest is kept
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
