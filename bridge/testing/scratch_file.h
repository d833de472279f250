// Job: a file holding given bytes, for the tests of the file readers, which
// need files that no editor has touched.
// Owner: the object; the file's folder and the file go when it does.
// Threads: one at a time.
#ifndef ZELKAPP_BRIDGE_TESTING_SCRATCH_FILE_H_
#define ZELKAPP_BRIDGE_TESTING_SCRATCH_FILE_H_

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zelkapp {
namespace testing {

// The file is in a folder of its own under the system's temporary folder.
class scratch_file {
 public:
  explicit scratch_file(const std::string& bytes, const char* name = "COM.idl") {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() /
              ("zelkapp-" + std::to_string(stamp) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / name).string();
    std::ofstream out(path_, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path_);
  }
  ~scratch_file() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;

  const char* path() const { return path_.c_str(); }
  std::string folder() const { return folder_.string(); }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace testing
}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_TESTING_SCRATCH_FILE_H_
