// Job: the request log as a file that stays bounded on disk.
// Owner: its one writer thread.
// Threads: that one; not locked.
#ifndef ZELKAPP_WSHOST_LOG_ROTATING_FILE_H_
#define ZELKAPP_WSHOST_LOG_ROTATING_FILE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "wshost/log/line_destination.h"
#include "wshost/platform/file_claim.h"

namespace zelkapp {
namespace wshost {

// Lines are appended to PATH, and a line that would take it past its cap first moves PATH to
// PATH.1 (replacing an older PATH.1) and starts PATH afresh, so the log never takes more than
// about twice its cap on disk and PATH always holds the newest lines. Lines are never split
// between the two files; a single line longer than the cap gets a file of its own.
//
// When PATH cannot be moved (on Windows, while another program holds it open without sharing
// its deletion) the lines that would pass the cap are dropped rather than appended, and the move
// is tried again at most once per retry_interval, with PATH closed meanwhile so that another host
// writing the same file can move it. Lines resume as soon as PATH has room again, whoever made it.
// A file that another host writes too (its file_claim says so) is told once.
class rotating_file : public line_destination {
 public:
  using clock = std::chrono::steady_clock;
  // What the file asks of the file system and the clock; tests give their own.
  struct hooks {
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error)>
        rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& error) { std::filesystem::rename(from, to, error); };
    std::function<clock::time_point()> now = [] { return clock::now(); };
    // A line for the host's log: that another host writes the file too.
    std::function<void(const std::string& line)> tell;
  };
  static constexpr std::chrono::seconds retry_interval{1};

  rotating_file(std::filesystem::path path, std::uint64_t cap);
  rotating_file(std::filesystem::path path, std::uint64_t cap, hooks h);

  // Opens PATH for appending; false with a reason.
  bool open(std::string& error);
  // False with a reason when lines were lost: dropped at the cap, or not written.
  bool write(const std::vector<std::string>& lines, std::string& error) override;
  std::size_t lost_in_last_write(std::size_t) const override { return lost_; }

  const std::filesystem::path& path() const { return path_; }
  // PATH + ".1"
  std::filesystem::path older_path() const;

 private:
  // Room for a line of n bytes: there already, made by a move, or (when a
  // move failed within the retry interval) none.
  bool make_room(std::size_t n, std::string& error);
  bool rotate(std::string& error);
  bool fits(std::size_t n) const { return size_ == 0 || size_ + n <= cap_; }

  const std::filesystem::path path_;
  const std::uint64_t cap_;
  const hooks hooks_;
  std::ofstream out_;
  file_claim claim_;
  bool told_shared_ = false;
  std::uint64_t size_ = 0;
  std::size_t lost_ = 0;
  // When the last move failed, and why; empty once one succeeds.
  std::optional<clock::time_point> failed_at_;
  std::string failure_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_LOG_ROTATING_FILE_H_
