// Job: the request log as a file that stays bounded on disk.
// Owner: its one writer thread.
// Threads: that one; not locked.
#ifndef ZELKAPP_WSHOST_LOG_ROTATING_FILE_H_
#define ZELKAPP_WSHOST_LOG_ROTATING_FILE_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wshost/log/line_destination.h"

namespace zelkapp {
namespace wshost {

// Lines are appended to PATH, and a line that would take it past its cap first moves PATH to
// PATH.1 (replacing an older PATH.1) and starts PATH afresh, so the log never takes more than
// about twice its cap on disk and PATH always holds the newest lines. Lines are never split
// between the two files; a single line longer than the cap gets a file of its own.
class rotating_file : public line_destination {
 public:
  rotating_file(std::filesystem::path path, std::uint64_t cap);

  // Opens PATH for appending; false with a reason.
  bool open(std::string& error);
  bool write(const std::vector<std::string>& lines, std::string& error) override;

  const std::filesystem::path& path() const { return path_; }
  // PATH + ".1"
  std::filesystem::path older_path() const;

 private:
  bool rotate(std::string& error);

  const std::filesystem::path path_;
  const std::uint64_t cap_;
  std::ofstream out_;
  std::uint64_t size_ = 0;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_ROTATING_FILE_H_
