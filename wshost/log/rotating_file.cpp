#include "wshost/log/rotating_file.h"

#include <system_error>
#include <utility>

namespace zelkapp {
namespace wshost {

namespace fs = std::filesystem;

rotating_file::rotating_file(fs::path path, std::uint64_t cap)
    : rotating_file(std::move(path), cap, hooks()) {}

rotating_file::rotating_file(fs::path path, std::uint64_t cap, hooks h)
    : path_(std::move(path)), cap_(cap), hooks_(std::move(h)) {}

fs::path rotating_file::older_path() const {
  fs::path older = path_;
  older += ".1";
  return older;
}

bool rotating_file::open(std::string& error) {
  out_.close();
  out_.clear();
  out_.open(path_, std::ios::binary | std::ios::app);
  if (!out_) {
    error = "cannot open " + path_.u8string() + " for appending";
    return false;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path_, ec);
  size_ = ec ? 0 : static_cast<std::uint64_t>(size);
  if (!claim_.take(path_) && !told_shared_ && hooks_.tell) {
    told_shared_ = true;
    hooks_.tell(path_.u8string() +
                " is written by another host too: while either holds it open the other cannot "
                "move it on and drops the lines past its cap; give each host a file of its own");
  }
  return true;
}

// The file is closed first: Windows renames no file that is open. It stays
// closed when the move fails, so that a host sharing it can move it.
bool rotating_file::rotate(std::string& error) {
  out_.close();
  claim_.drop();
  const fs::path older = older_path();
  std::error_code ec;
  fs::remove(older, ec);
  hooks_.rename(path_, older, ec);
  if (ec) {
    error = "cannot rename " + path_.u8string() + " to " + older.u8string() + ": " + ec.message();
    return false;
  }
  return open(error);
}

bool rotating_file::make_room(std::size_t n, std::string& error) {
  if (out_.is_open() && fits(n)) return true;
  const clock::time_point now = hooks_.now();
  if (failed_at_ && now - *failed_at_ < retry_interval) {
    error = failure_;
    return false;
  }
  // Another program may have moved or emptied the file meanwhile.
  const bool room = (failed_at_ && open(error) && fits(n)) || rotate(error);
  if (room) {
    failed_at_.reset();
  } else {
    failed_at_ = now;
    failure_ = error;
  }
  return room;
}

bool rotating_file::write(const std::vector<std::string>& lines, std::string& error) {
  lost_ = 0;
  std::size_t appended = 0;
  for (const std::string& line : lines) {
    if (!make_room(line.size(), error)) {
      ++lost_;
      continue;
    }
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    size_ += line.size();
    ++appended;
  }
  if (out_.is_open()) out_.flush();
  if (out_.is_open() && !out_) {
    // Which of them reached the disk is not known: none counts as written.
    error = "cannot write to " + path_.u8string();
    out_.clear();
    lost_ += appended;
  }
  return lost_ == 0;
}

}  // namespace wshost
}  // namespace zelkapp
