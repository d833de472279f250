#include "common/json/json_reading.h"

#include <json/reader.h>

#include <cstring>

namespace zelkapp {

bool parse_json(const std::string& text, Json::Value& root) {
  try {
    Json::Reader reader;
    return reader.parse(text.data(), text.data() + text.size(), root, true);
  } catch (const Json::Exception&) {
    // Only the library's own errors mean "does not parse"; running out of
    // memory is left to the caller, so a reply is never silently cut short.
    root = Json::Value();
    return false;
  }
}

std::string string_member(const Json::Value& root, const char* name) {
  if (!root.isObject()) return std::string();
  const Json::Value* value = root.find(name, name + std::strlen(name));
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

}  // namespace zelkapp
