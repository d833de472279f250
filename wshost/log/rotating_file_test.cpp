// The request log file keeps its newest lines in PATH, one older file in
// PATH.1 and nothing more, and never passes its cap unless a single line does.
#include "wshost/log/rotating_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "common/testing/case_name.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;
using lines = std::vector<std::string>;
using zelkapp::testing::case_name;

// A folder of its own for each test, removed at its end.
class temp_folder {
 public:
  temp_folder()
      : path_(fs::temp_directory_path() /
              ("wshost_rotating_" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path_);
  }
  ~temp_folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The file's text, or nothing when there is no file.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// No file there.
constexpr const char* none = nullptr;

struct rotation_case {
  const char* name;
  std::uint64_t cap;
  const char* path_before;  // the files there at start
  const char* older_before;
  const char* path_after;
  const char* older_after;
  lines writes;  // written one at a time
};

const rotation_case rotation_cases[] = {
    {"a new file", 100, none, none, "a\nb\n", none, {"a\n", "b\n"}},
    {"appends to the file there", 100, "old\n", none, "old\nnew\n", none, {"new\n"}},
    {"exactly at the cap stays", 12, none, none, "12345\nabcde\n", none, {"12345\n", "abcde\n"}},
    {"past the cap moves on", 11, none, none, "abcde\n", "12345\n", {"12345\n", "abcde\n"}},
    {"the size of the file there counts", 10, "1234567\n", none, "abc\n", "1234567\n", {"abc\n"}},
    {"an older file is replaced", 10, "1234567\n", "ancient\n", "abc\n", "1234567\n", {"abc\n"}},
    {"one older file only", 2, none, none, "d\n", "c\n", {"a\n", "b\n", "c\n", "d\n"}},
    {"a line over the cap has a file", 2, none, none, "c\n", "long\n", {"a\n", "long\n", "c\n"}},
    {"a long first line stays", 2, none, none, "long\n", none, {"long\n"}},
};

std::optional<std::string> file_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

class rotating_file_rotation : public ::testing::TestWithParam<rotation_case> {};

TEST_P(rotating_file_rotation, keeps_the_newest_lines_in_path) {
  const rotation_case& c = GetParam();
  temp_folder folder;
  const fs::path path = folder.path() / "requests.log";
  if (c.path_before) write_file(path, c.path_before);
  if (c.older_before) write_file(folder.path() / "requests.log.1", c.older_before);
  rotating_file file(path, c.cap);
  std::string error;
  ASSERT_TRUE(file.open(error)) << error;
  for (const std::string& line : c.writes) EXPECT_TRUE(file.write({line}, error)) << error;
  EXPECT_EQ(read_file(path), file_text(c.path_after));
  EXPECT_EQ(read_file(file.older_path()), file_text(c.older_after));
  EXPECT_FALSE(fs::exists(folder.path() / "requests.log.2"));
  EXPECT_EQ(file.older_path(), folder.path() / "requests.log.1");
}

INSTANTIATE_TEST_SUITE_P(cases, rotating_file_rotation, ::testing::ValuesIn(rotation_cases),
                         case_name<rotation_case>);

TEST(rotating_file, many_lines_stay_within_the_cap_and_in_order) {
  temp_folder folder;
  const fs::path path = folder.path() / "requests.log";
  constexpr std::uint64_t cap = 1000;
  rotating_file file(path, cap);
  std::string error;
  ASSERT_TRUE(file.open(error)) << error;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(file.write({"line " + std::to_string(i) + "\n"}, error)) << error;
    ASSERT_LE(fs::file_size(path), cap);
  }
  const std::string newest = read_file(path).value_or("");
  const std::string older = read_file(file.older_path()).value_or("");
  EXPECT_LE(older.size(), cap);
  EXPECT_GT(older.size() + 10, cap) << "a file moves on only when full";
  EXPECT_EQ(newest.substr(newest.size() - 9), "line 499\n");
  // The older file ends where the newest begins.
  const int last_older = std::stoi(older.substr(older.rfind("line ", older.size() - 2) + 5));
  EXPECT_EQ(newest.rfind("line " + std::to_string(last_older + 1) + "\n", 0), 0u) << newest;
}

TEST(rotating_file, says_why_it_cannot_open) {
  temp_folder folder;
  rotating_file file(folder.path() / "absent" / "requests.log", 100);
  std::string error;
  EXPECT_FALSE(file.open(error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  EXPECT_NE(error.find("requests.log"), std::string::npos) << error;
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
