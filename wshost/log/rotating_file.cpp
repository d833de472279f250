#include "wshost/log/rotating_file.h"

#include <system_error>
#include <utility>

namespace zelkapp {
namespace wshost {

namespace fs = std::filesystem;

rotating_file::rotating_file(fs::path path, std::uint64_t cap)
    : path_(std::move(path)), cap_(cap) {}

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
  return true;
}

// The file is closed first: Windows renames no file that is open.
bool rotating_file::rotate(std::string& error) {
  out_.close();
  const fs::path older = older_path();
  std::error_code ec;
  fs::remove(older, ec);
  fs::rename(path_, older, ec);
  if (ec) {
    error = "cannot rename " + path_.u8string() + " to " + older.u8string() + ": " + ec.message();
    // Appending goes on in the same file rather than losing lines.
    std::string reopen_error;
    open(reopen_error);
    return false;
  }
  return open(error);
}

bool rotating_file::write(const std::vector<std::string>& lines, std::string& error) {
  bool ok = true;
  for (const std::string& line : lines) {
    if (size_ > 0 && size_ + line.size() > cap_ && !rotate(error)) ok = false;
    if (!out_.is_open()) return false;
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    size_ += line.size();
  }
  out_.flush();
  if (!out_) {
    error = "cannot write to " + path_.u8string();
    out_.clear();
    return false;
  }
  return ok;
}

}  // namespace wshost
}  // namespace zelkapp
