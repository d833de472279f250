// No request path may leave the web root or open a Windows device; ordinary
// paths map to the files a page links to.
#include "wshost/net/web_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;

// Encoded and plain spellings stand side by side because segments are checked after decoding:
// "/a/..%2f..%2fsecret.txt" becomes "/a/../../secret.txt" and is refused at its first "..".
// "/a/.." is refused too, although it would stay inside the root, since dot segments are not
// resolved.
TEST(relative_file_path, maps_targets_to_paths_below_the_root) {
  struct entry {
    const char* target;
    const char* relative;  // nullptr: refused
  } cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/zelkapp.js?v=3", "zelkapp.js"},
      {"/a/b.css#top", "a/b.css"},
      {"/docs/", "docs/index.html"},
      {"//a///b.txt", "a/b.txt"},
      {"/my%20page.html", "my page.html"},
      {"/caf%C3%A9.html", "caf\xC3\xA9.html"},
      {"/..", nullptr},
      {"/../secret.txt", nullptr},
      {"/a/../../secret.txt", nullptr},
      {"/a/..", nullptr},
      {"/%2e%2e/secret.txt", nullptr},
      {"/%2E%2E%2Fsecret.txt", nullptr},
      {"/a/..%2f..%2fsecret.txt", nullptr},
      {"/./index.html", nullptr},
      {"/..\\secret.txt", nullptr},
      {"/a%5c..%5csecret.txt", nullptr},
      {"/C:/Windows/win.ini", nullptr},
      {"/index.html::$DATA", nullptr},
      {"/index.html.", nullptr},  // Windows would open index.html
      {"/index.html%20", nullptr},
      {"/CON", nullptr},
      {"/con.html", nullptr},
      {"/sub/NUL.txt", nullptr},
      {"/COM1", nullptr},
      {"/lpt9.js", nullptr},
      {"/COM.idl", "COM.idl"},  // a name that only starts like a device
      {"/console.js", "console.js"},
      {"/a%00.html", nullptr},
      {"/a%0a.html", nullptr},
      {"/a%zz.html", nullptr},
      {"/a%4", nullptr},
      {"index.html", nullptr},
      {"", nullptr},
      {"http://127.0.0.1/index.html", nullptr},
  };
  for (const entry& c : cases) {
    const std::optional<std::string> r = relative_file_path(c.target);
    if (c.relative == nullptr) {
      EXPECT_FALSE(r) << c.target << " gave " << r.value_or("");
    } else {
      // The placeholder equals no expected path, so an unwanted refusal fails this row with a
      // readable message and the loop goes on.
      EXPECT_EQ(r.value_or("(refused)"), c.relative) << c.target;
    }
  }
}

// A root with a folder, and a file beside the root that must stay unreachable.
class web_root_files : public ::testing::Test {
 protected:
  // The random suffix keeps test runs at the same time out of each other's folders. Folders come
  // first, because opening an ofstream does not create them.
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("wshost_web_root_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(base_ / "web" / "docs");
    fs::create_directories(base_ / "web2");
    write(base_ / "web" / "index.html");
    write(base_ / "web" / "docs" / "index.html");
    write(base_ / "web" / "app.js");
    write(base_ / "secret.txt");
    write(base_ / "web2" / "other.txt");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p) { std::ofstream(p) << "x"; }
  // Goes straight to file_below_root, so ".." reaches it without being refused by
  // relative_file_path.
  std::optional<fs::path> serve(const std::string& relative) {
    return file_below_root(base_ / "web", relative);
  }
  fs::path base_;
};

TEST_F(web_root_files, serves_files_and_folder_indexes_inside_the_root) {
  // The expected path is made canonical as well, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(serve("index.html"), fs::canonical(base_ / "web" / "index.html"));
  EXPECT_EQ(serve("app.js"), fs::canonical(base_ / "web" / "app.js"));
  EXPECT_EQ(serve("docs"), fs::canonical(base_ / "web" / "docs" / "index.html"));
  EXPECT_FALSE(serve("missing.html"));
  EXPECT_FALSE(serve("docs/missing.html"));
}

TEST_F(web_root_files, refuses_what_lies_outside_even_when_reached_by_a_link) {
  // Both files exist, so it is the comparison with the root that must refuse them, not a failed
  // lookup.
  EXPECT_FALSE(serve("../secret.txt"));
  EXPECT_FALSE(serve("../web2/other.txt"));  // shares the root's name as a prefix
  std::error_code ec;
  // Creating a link can need a privilege on Windows; the test is then skipped, after the two
  // checks above have run.
  fs::create_symlink(base_ / "secret.txt", base_ / "web" / "link.txt", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_FALSE(serve("link.txt"));
}

TEST_F(web_root_files, serves_nothing_from_a_missing_root) {
  // Resolving the root fails first here, before the relative path is looked at.
  EXPECT_FALSE(file_below_root(base_ / "absent", "index.html"));
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
