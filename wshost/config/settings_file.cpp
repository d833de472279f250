#include "wshost/config/settings_file.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "common/lower_case.h"

namespace zelkapp {
namespace wshost {
namespace {

namespace fs = std::filesystem;

// A settings file holds a few dozen lines; anything this large is the wrong file.
constexpr std::uintmax_t largest_file = 1024 * 1024;

// Reads the whole file, or says why it cannot.
bool read_whole_file(const std::string& path, std::string& text, std::string& error) {
  const fs::path file = fs::u8path(path);
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) {
    error = path + ": no such file";
    return false;
  }
  if (status.type() == fs::file_type::directory) {
    error = path + ": is a folder, not a settings file";
    return false;
  }
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ec && size > largest_file) {
    error = path + ": larger than 1 MiB, not a settings file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (in.is_open())
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

// Editors on Windows write a byte order mark; UTF-16 is not text this reader takes.
bool strip_byte_order_mark(const std::string& path, std::string& text, std::string& error) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  if (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0) {
    error = path + ": is UTF-16; save it as UTF-8";
    return false;
  }
  return true;
}

bool is_json(const std::string& path, const std::string& text) {
  const std::string extension = lower_case(fs::u8path(path).extension().u8string());
  if (extension == ".json") return true;
  if (extension == ".ini" || extension == ".conf" || extension == ".cfg") return false;
  const std::string::size_type first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] == '{';
}

std::string trimmed(const std::string& text) {
  const std::string::size_type begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A line shown in a message: long ones are cut.
std::string shown(const std::string& text) {
  constexpr std::size_t longest = 60;
  return text.size() <= longest ? text : text.substr(0, longest) + "...";
}

// Stores the file's values through the settings table, and says where a
// fault is: "PATH:LINE: reason".
class file_values {
 public:
  file_values(const std::string& path, host_settings& settings, std::string& error)
      : path_(path), folder_(fs::u8path(path).parent_path()), settings_(settings), error_(error) {}

  bool fail(int line, const std::string& why) {
    error_ = path_ + ":" + std::to_string(line) + ": " + why;
    return false;
  }

  // The row a name in the file stands for, or null after a fault.
  const setting* row_named(int line, const std::string& name) {
    const setting* row = name.rfind("-", 0) == 0 ? nullptr : find_setting("--" + name);
    if (row == nullptr) {
      fail(line, "unknown setting \"" + shown(name) + "\"" +
                     (name.rfind("--", 0) == 0 ? " (a file names settings without \"--\")" : ""));
      return nullptr;
    }
    if (row->command_line_only) {
      fail(line, "\"" + name + "\" cannot be given in a settings file");
      return nullptr;
    }
    return row;
  }

  // A setting that takes one value may be given once: a second line would
  // silently win over the first.
  bool once(int line, const setting& row, const std::string& name) {
    if (repeatable(row)) return true;
    const auto first = first_lines_.emplace(&row, line);
    if (first.second) return true;
    return fail(line, "\"" + name + "\" is given twice (also on line " +
                          std::to_string(first.first->second) + ")");
  }

  bool store(int line, const setting& row, const std::string& name, std::string value) {
    // A deployment's paths belong with its file, wherever the host is started.
    if (row.type == setting::kind::path && !value.empty() && value != "-" &&
        fs::u8path(value).is_relative() && !folder_.empty()) {
      value = (folder_ / fs::u8path(value)).u8string();
    }
    std::string why;
    if (!apply_setting(row, value, name, settings_, why)) return fail(line, why);
    settings_.sources[file_key(row)] = setting_source::file;
    return true;
  }

 private:
  const std::string& path_;
  fs::path folder_;
  host_settings& settings_;
  std::string& error_;
  std::map<const setting*, int> first_lines_;
};

// "[wshost]", "name = value", comments and blank lines.
bool read_ini(const std::string& text, file_values& values) {
  std::istringstream in(text);
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string line = trimmed(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() == ']' && lower_case(trimmed(line.substr(1, line.size() - 2))) == "wshost")
        continue;
      if (line.back() == ']') {
        return values.fail(number, "unknown section \"" + shown(line) +
                                       "\": the file holds the settings of [wshost] only");
      }
    }
    const std::string::size_type eq = line.find('=');
    if (eq == std::string::npos || trimmed(line.substr(0, eq)).empty()) {
      return values.fail(number, "expected \"name = value\", not \"" + shown(line) + "\"");
    }
    const std::string name = trimmed(line.substr(0, eq));
    std::string value = trimmed(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    const setting* row = values.row_named(number, name);
    if (row == nullptr || !values.once(number, *row, name) ||
        !values.store(number, *row, name, value))
      return false;
  }
  return true;
}

int line_at(const std::string& text, std::ptrdiff_t offset) {
  const std::ptrdiff_t end = std::clamp<std::ptrdiff_t>(offset, 0, std::ptrdiff_t(text.size()));
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + end, '\n'));
}

// jsoncpp reports "* Line 3, Column 5\n  Syntax error: ...\n"; the first
// fault becomes "PATH:3: not valid JSON: Syntax error: ... (column 5)".
bool json_fault(const std::string& errors, file_values& values, const std::string& path,
                std::string& error) {
  int line = 0;
  int column = 0;
  const std::string::size_type at = errors.find("Line ");
  if (at != std::string::npos &&
      std::sscanf(errors.c_str() + at, "Line %d, Column %d", &line, &column) == 2) {
    const std::string::size_type message_begin = errors.find('\n', at);
    std::string message =
        message_begin == std::string::npos
            ? std::string()
            : errors.substr(message_begin + 1,
                            errors.find('\n', message_begin + 1) - message_begin - 1);
    return values.fail(
        line, "not valid JSON: " + trimmed(message) + " (column " + std::to_string(column) + ")");
  }
  error = path + ": not valid JSON: " + trimmed(errors);
  return false;
}

// jsoncpp's strict mode still takes comments inside an object, so they are
// looked for here: the first "//" or "/*" outside a string. Its offset, or
// npos.
std::string::size_type first_comment(const std::string& text) {
  bool in_string = false;
  for (std::string::size_type i = 0; i + 1 < text.size(); ++i) {
    if (in_string) {
      if (text[i] == '\\')
        ++i;
      else if (text[i] == '"')
        in_string = false;
    } else if (text[i] == '"') {
      in_string = true;
    } else if (text[i] == '/' && (text[i + 1] == '/' || text[i + 1] == '*')) {
      return i;
    }
  }
  return std::string::npos;
}

int column_at(const std::string& text, std::string::size_type offset) {
  const std::string::size_type line_start = text.rfind('\n', offset);
  return static_cast<int>(offset - (line_start == std::string::npos ? 0 : line_start + 1)) + 1;
}

std::string json_text(const Json::Value& v) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, v);
}

// A value as the command line would give it: a string as it is, and for a
// number setting a JSON number as its digits.
bool value_text(const Json::Value& v, const setting& row, const std::string& name, int line,
                file_values& values, std::string& text) {
  if (v.isString()) {
    text = v.asString();
    return true;
  }
  if (row.type == setting::kind::number) {
    if (v.isNumeric()) {
      text = json_text(v);
      return true;
    }
    return values.fail(line,
                       "\"" + name + "\" takes a number or a string, not " + shown(json_text(v)));
  }
  return values.fail(line, "\"" + name + "\" takes a string, not " + shown(json_text(v)));
}

bool read_member(const std::string& text, const std::string& name, const Json::Value& v,
                 file_values& values) {
  const int line = line_at(text, v.getOffsetStart());
  const setting* row = values.row_named(line, name);
  if (row == nullptr) return false;
  if (!v.isArray()) {
    std::string value;
    return value_text(v, *row, name, line, values, value) && values.store(line, *row, name, value);
  }
  if (!repeatable(*row)) return values.fail(line, "\"" + name + "\" takes one value, not a list");
  for (const Json::Value& element : v) {
    const int element_line = line_at(text, element.getOffsetStart());
    std::string value;
    if (!value_text(element, *row, name, element_line, values, value) ||
        !values.store(element_line, *row, name, value))
      return false;
  }
  return true;
}

bool read_json(const std::string& path, const std::string& text, file_values& values,
               std::string& error) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string::size_type comment = first_comment(text);
  if (comment != std::string::npos) {
    return values.fail(line_at(text, static_cast<std::ptrdiff_t>(comment)),
                       "not valid JSON: comments are not allowed (column " +
                           std::to_string(column_at(text, comment)) + ")");
  }
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
      return json_fault(errors, values, path, error);
  } catch (const Json::Exception& e) {
    error = path + ": not valid JSON: " + e.what();
    return false;
  }
  if (!root.isObject()) {
    return values.fail(line_at(text, root.getOffsetStart()),
                       "a JSON settings file is one object, {\"name\": value, ...}");
  }
  // In the file's order, so that the first fault reported is the first one there.
  std::vector<std::pair<std::ptrdiff_t, std::string>> members;
  for (auto it = root.begin(); it != root.end(); ++it)
    members.emplace_back(it->getOffsetStart(), it.name());
  std::sort(members.begin(), members.end());
  for (const auto& member : members) {
    if (!read_member(text, member.second, root[member.second], values)) return false;
  }
  return true;
}

}  // namespace

bool read_settings_file(const std::string& path, host_settings& settings, std::string& error) {
  std::string text;
  if (!read_whole_file(path, text, error) || !strip_byte_order_mark(path, text, error))
    return false;
  file_values values(path, settings, error);
  return is_json(path, text) ? read_json(path, text, values, error) : read_ini(text, values);
}

}  // namespace wshost
}  // namespace zelkapp
