// The lines a file gives, byte for byte. The same table runs natively and under
// Windows, where the C runtime's text mode produces the lines, so it also shows
// that both systems read a file alike.
#include "bridge/text_mode_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/testing/scratch_file.h"

namespace zelkapp {
namespace {

using testing::scratch_file;

// The pieces read with a 1024-byte buffer, each up to its first NUL.
std::vector<std::string> pieces_of(const std::string& bytes) {
  scratch_file file(bytes);
  text_mode_file reader(file.path());
  EXPECT_TRUE(reader.is_open());
  std::vector<std::string> pieces;
  char buffer[1024];
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    if (!reader.read_line(buffer, sizeof buffer)) break;
    pieces.emplace_back(buffer);
    if (pieces.size() > 100) break;  // a reader that never ends
  }
  EXPECT_FALSE(reader.read_line(buffer, sizeof buffer)) << "the end stays the end";
  return pieces;
}

struct lines_case {
  const char* name;
  std::string bytes;
  std::vector<std::string> pieces;
};

std::string x(int n) { return std::string(static_cast<size_t>(n), 'x'); }

TEST(text_mode_file, gives_the_lines_of_windows_text_mode) {
  const lines_case cases[] = {
      {"empty file", "", {}},
      {"line feeds", "a\nb\n", {"a\n", "b\n"}},
      {"last line without a line feed", "a\nb", {"a\n", "b"}},
      {"empty lines", "\n\n", {"\n", "\n"}},
      {"CR LF becomes a line feed", "a\r\nb\r\n", {"a\n", "b\n"}},
      {"a CR alone stays", "a\rb\n", {"a\rb\n"}},
      {"CR CR LF", "a\r\r\nb", {"a\r\n", "b"}},
      {"CR at the end of the file", "a\r", {"a\r"}},
      {"LF CR", "a\n\rb\n", {"a\n", "\rb\n"}},
      {"a long line comes in pieces of 1023 bytes",
       x(2500) + "\n",
       {x(1023), x(1023), x(454) + "\n"}},
      {"a line of 1023 bytes and its line feed", x(1023) + "\nz", {x(1023), "\n", "z"}},
      {"a CR LF across the 1023-byte boundary is one line feed",
       x(1022) + "\r\nz\r\n",
       {x(1022) + "\n", "z\n"}},
      {"a CR LF across the runtime's 4096-byte read buffer",
       x(4095) + "\r\nz\n",
       {x(1023), x(1023), x(1023), x(1023), "xxx\n", "z\n"}},
      {"Ctrl-Z ends the file",
       "a\nb\x1A"
       "c\nd\n",
       {"a\n", "b"}},
      {"Ctrl-Z at the start of a line", "a\r\n\x1A\r\nb\r\n", {"a\n"}},
      {"a CR before Ctrl-Z stays", "a\r\x1A\n", {"a\r"}},
      {"a NUL ends the text of its line only", std::string("a\0b\nc\n", 6), {"a", "c\n"}},
  };
  for (const lines_case& c : cases) {
    EXPECT_EQ(pieces_of(c.bytes), c.pieces) << c.name;
  }
}

TEST(text_mode_file, a_missing_file_is_not_open_and_gives_no_line) {
  scratch_file file("");
  const std::string missing = file.folder() + "/absent.idl";
  text_mode_file reader(missing.c_str());
  EXPECT_FALSE(reader.is_open());
  char buffer[16] = "untouched";
  EXPECT_FALSE(reader.read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
}  // namespace zelkapp
