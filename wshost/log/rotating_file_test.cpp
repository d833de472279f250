// The request log file keeps its newest lines in PATH, one older file in
// PATH.1 and nothing more, and never passes its cap unless a single line does:
// not even while PATH cannot be moved, when the lines past the cap are lost
// and counted and the move is tried again at most once a second.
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

// A clock the test moves, and a rename that fails while the test says so:
// as on Windows while another program holds the file without sharing its
// deletion.
struct stuck_rename {
  rotating_file::hooks hooks() {
    rotating_file::hooks h;
    h.now = [this] { return now; };
    h.rename = [this](const fs::path& from, const fs::path& to, std::error_code& ec) {
      ++tries;
      if (failing) {
        ec = std::make_error_code(std::errc::permission_denied);
        return;
      }
      fs::rename(from, to, ec);
    };
    return h;
  }
  rotating_file::clock::time_point now{};
  bool failing = true;
  int tries = 0;
};

struct stuck_step {
  const char* what;
  int advance_ms;     // the clock moves on first
  bool failing;       // whether a rename fails from then on
  std::string line;   // then this line is written
  bool written;       // whether it reaches PATH
  int tries;          // renames tried so far
  const char* path;   // PATH afterwards
  const char* older;  // PATH.1 afterwards
};

TEST(rotating_file, stops_at_its_cap_while_it_cannot_move_the_file_and_retries_once_a_second) {
  const stuck_step steps[] = {
      {"fills the file", 0, true, "12345\n", true, 0, "12345\n", none},
      {"up to its cap", 0, true, "abcd\n", true, 0, "12345\nabcd\n", none},
      {"past it the move fails: dropped", 0, true, "x\n", false, 1, "12345\nabcd\n", none},
      {"no retry within the second", 999, true, "y\n", false, 1, "12345\nabcd\n", none},
      {"a retry after it", 1, true, "z\n", false, 2, "12345\nabcd\n", none},
      {"the clock counts from that retry", 500, false, "w\n", false, 2, "12345\nabcd\n", none},
      {"released, the next retry moves it", 500, false, "v\n", true, 3, "v\n", "12345\nabcd\n"},
      {"and lines go on", 0, false, "u\n", true, 3, "v\nu\n", "12345\nabcd\n"},
  };
  temp_folder folder;
  const fs::path path = folder.path() / "requests.log";
  stuck_rename fs_state;
  rotating_file file(path, 11, fs_state.hooks());
  std::string error;
  ASSERT_TRUE(file.open(error)) << error;
  for (const stuck_step& step : steps) {
    SCOPED_TRACE(step.what);
    fs_state.now += std::chrono::milliseconds(step.advance_ms);
    fs_state.failing = step.failing;
    error.clear();
    EXPECT_EQ(file.write({step.line}, error), step.written) << error;
    EXPECT_EQ(file.lost_in_last_write(1), step.written ? 0u : 1u);
    if (!step.written) {
      EXPECT_NE(error.find("cannot rename"), std::string::npos) << error;
    }
    EXPECT_EQ(fs_state.tries, step.tries);
    EXPECT_EQ(read_file(path), file_text(step.path));
    EXPECT_EQ(read_file(file.older_path()), file_text(step.older));
  }
}

TEST(rotating_file, drops_only_the_lines_past_its_cap_in_a_batch) {
  temp_folder folder;
  stuck_rename fs_state;
  rotating_file file(folder.path() / "requests.log", 8, fs_state.hooks());
  std::string error;
  ASSERT_TRUE(file.open(error)) << error;
  EXPECT_FALSE(file.write({"abc\n", "def\n", "ghi\n", "jkl\n"}, error));
  EXPECT_EQ(file.lost_in_last_write(4), 2u);
  EXPECT_EQ(fs_state.tries, 1) << "one try for the whole batch";
  EXPECT_EQ(read_file(file.path()), "abc\ndef\n");
}

TEST(rotating_file, goes_on_when_another_program_made_room) {
  temp_folder folder;
  const fs::path path = folder.path() / "requests.log";
  stuck_rename fs_state;
  rotating_file file(path, 8, fs_state.hooks());
  std::string error;
  ASSERT_TRUE(file.open(error)) << error;
  ASSERT_TRUE(file.write({"abcdefg\n"}, error)) << error;
  EXPECT_FALSE(file.write({"x\n"}, error));
  EXPECT_EQ(fs_state.tries, 1);
  // Another host sharing the file moved it and started a new one.
  fs::rename(path, file.older_path());
  write_file(path, "other\n");
  fs_state.now += rotating_file::retry_interval;
  EXPECT_TRUE(file.write({"y\n"}, error)) << error;
  EXPECT_EQ(fs_state.tries, 1) << "the file had room: nothing to move";
  EXPECT_EQ(read_file(path), "other\ny\n");
}

#ifndef _WIN32
// A full disk, as /dev/full is: every line is counted as lost.
TEST(rotating_file, counts_the_lines_of_a_failed_write_as_lost) {
  rotating_file file("/dev/full", 1000);
  std::string error;
  ASSERT_TRUE(file.open(error)) << error;
  EXPECT_FALSE(file.write({"a\n", "b\n", "c\n"}, error));
  EXPECT_EQ(file.lost_in_last_write(3), 3u);
  EXPECT_NE(error.find("cannot write to /dev/full"), std::string::npos) << error;
}
#endif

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
