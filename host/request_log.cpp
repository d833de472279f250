#include "host/request_log.h"

#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace zelkapp {
namespace {

const char* const mask = "\"***\"";

// Like the classic reader that answers the request, but a key given twice is
// an error: the reader would keep only the last value, and the earlier one
// would otherwise be shown unmasked.
const Json::CharReaderBuilder& reader_settings() {
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    b["allowComments"] = true;
    b["allowTrailingCommas"] = false;
    b["strictRoot"] = false;
    b["allowDroppedNullPlaceholders"] = false;
    b["allowNumericKeys"] = false;
    b["allowSingleQuotes"] = false;
    b["stackLimit"] = 1000;
    b["failIfExtra"] = false;
    b["rejectDupKeys"] = true;
    b["allowSpecialFloats"] = false;
    return b;
  }();
  return builder;
}

// The settings are made once; every message gets a reader of its own.
std::unique_ptr<Json::CharReader> make_reader() {
  return std::unique_ptr<Json::CharReader>(reader_settings().newCharReader());
}

using byte_range = std::pair<std::size_t, std::size_t>;

void add_range(const Json::Value& value, std::vector<byte_range>& ranges) {
  ranges.emplace_back(static_cast<std::size_t>(value.getOffsetStart()),
                      static_cast<std::size_t>(value.getOffsetLimit()));
}

std::string placeholder(std::size_t len) {
  return "[request of " + std::to_string(len) + " bytes not shown]";
}

}  // namespace

std::string request_log_text(const char* data, std::size_t len) {
  if (len == 0) return std::string();
  const std::string text(data, len);
  Json::Value root;
  try {
    std::string errors;
    if (!make_reader()->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      return placeholder(len);
    }
  } catch (const std::exception&) {
    return placeholder(len);
  }

  std::vector<byte_range> ranges;
  if (root.isObject()) {
    if (root.isMember("cookie")) add_range(root["cookie"], ranges);
    if (root.isMember("param")) {
      const Json::Value& param = root["param"];
      if (param.isArray()) {
        for (const Json::Value& element : param) add_range(element, ranges);
      } else {
        add_range(param, ranges);
      }
    }
  }
  std::sort(ranges.begin(), ranges.end());

  std::string shown;
  std::size_t at = 0;
  for (const byte_range& r : ranges) {
    if (r.first < at || r.second > text.size() || r.first > r.second) return placeholder(len);
    shown.append(text, at, r.first - at);
    shown += mask;
    at = r.second;
  }
  shown.append(text, at, std::string::npos);
  return shown.substr(0, shown.find('\0'));
}

}  // namespace zelkapp
