// A file claimed by one host cannot be claimed by another (here, a second
// claim in the same process, which the system treats alike) until the first
// lets it go.
#include "wshost/platform/file_claim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;

TEST(file_claim, holds_a_file_for_one_claim_at_a_time) {
  const fs::path path =
      fs::temp_directory_path() / ("wshost_claim_" + std::to_string(std::random_device{}()));
  std::ofstream(path, std::ios::binary) << "log\n";
  {
    file_claim first, second;
    EXPECT_TRUE(first.take(path));
    EXPECT_FALSE(second.take(path));
    // The claimed file can still be appended to.
    std::ofstream(path, std::ios::binary | std::ios::app) << "more\n";
    EXPECT_EQ(fs::file_size(path), 9u);
    first.drop();
    EXPECT_TRUE(second.take(path));
  }
  EXPECT_TRUE(file_claim().take(path.string() + ".absent")) << "nobody else's";
  fs::remove(path);
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
