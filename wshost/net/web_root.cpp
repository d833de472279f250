/*
 * Turns the target of an HTTP request into the path of a file to serve, in two steps.
 * relative_file_path works on text alone: it drops query and fragment, decodes percent escapes
 * once and checks each segment of the result. file_below_root takes such a relative path to the
 * disk, resolves links and compares the outcome with the resolved root. Both answer a refusal with
 * an empty optional, and neither keeps state between calls.
 */
#include "wshost/net/web_root.h"

#include <cctype>
#include <vector>

namespace zelkapp {
namespace wshost {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names Windows opens as devices in every folder, with or without an extension.
bool is_device_name(const std::string& segment) {
  std::string base = segment.substr(0, segment.find('.'));
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : devices) {
    if (base == d) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

// The segment must not be empty, as back() needs a character; relative_file_path skips empty ones.
bool segment_allowed(const std::string& segment) {
  if (segment == "." || segment == "..") return false;
  // Windows drops trailing dots and spaces, so "a.js." would open "a.js".
  if (segment.back() == '.' || segment.back() == ' ') return false;
  // As signed char, the bytes of UTF-8 text beyond ASCII would be negative and fail the test for
  // control characters.
  for (unsigned char c : segment) {
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|')
      return false;
  }
  return !is_device_name(segment);
}

}  // namespace

std::optional<std::string> relative_file_path(std::string_view target) {
  const std::string_view::size_type end = target.find_first_of("?#");
  if (end != std::string_view::npos) target = target.substr(0, end);
  // The leading '/' also guarantees that decoded is not empty, which decoded.back() below relies
  // on.
  if (target.empty() || target.front() != '/') return std::nullopt;

  std::string decoded;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      decoded += target[i];
      continue;
    }
    // Both digits must be there: in "/a%4" the '%' is at 2 and the size is 4, so 2 + 2 >= 4
    // refuses it.
    if (i + 2 >= target.size()) return std::nullopt;
    const int hi = hex_value(target[i + 1]);
    const int lo = hex_value(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }

  std::string relative;
  std::string segment;
  // Starts past the leading '/' and runs one step beyond the end, so the last segment is checked
  // and added like the others.
  for (std::size_t i = 1; i <= decoded.size(); ++i) {
    if (i < decoded.size() && decoded[i] != '/') {
      segment += decoded[i];
      continue;
    }
    if (!segment.empty()) {
      if (!segment_allowed(segment)) return std::nullopt;
      if (!relative.empty()) relative += '/';
      relative += segment;
      segment.clear();
    }
  }
  if (decoded.back() == '/') relative += relative.empty() ? "index.html" : "/index.html";
  return relative;
}

std::optional<std::filesystem::path> file_below_root(const std::filesystem::path& root,
                                                     const std::string& relative) {
  namespace fs = std::filesystem;
  try {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    fs::path file = fs::canonical(canonical_root / fs::u8path(relative), ec);
    if (ec) return std::nullopt;
    // The index file may itself be a link, so it is resolved again before the check against the
    // root.
    if (fs::is_directory(file, ec)) {
      file = fs::canonical(file / "index.html", ec);
      if (ec) return std::nullopt;
    }
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    // Inside the root, component by component (a prefix of the text is not enough:
    // "web2" starts with "web").
    auto r = canonical_root.begin();
    auto f = file.begin();
    for (; r != canonical_root.end(); ++r, ++f) {
      if (f == file.end() || *r != *f) return std::nullopt;
    }
    return file;
  } catch (const std::exception&) {
    // Text that is no valid UTF-8 cannot name a file on Windows.
    return std::nullopt;
  }
}

}  // namespace wshost
}  // namespace zelkapp
