// Whatever JSON the classic reader accepts, the styled text written for it
// reads back as the same value; an object of strings, written without building
// it, is the same text.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json_reading.h"
#include "common/json/styled_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value value;
  if (!zelkapp::parse_json(text, value)) return 0;
  const std::string styled = zelkapp::write_styled(value);
  Json::Value again;
  if (!zelkapp::parse_json(styled, again) || !(again == value)) __builtin_trap();
  if (!value.isObject()) return 0;
  const Json::Value::Members names = value.getMemberNames();
  std::vector<std::string> texts;
  for (const std::string& name : names) {
    // Names are given as C strings there.
    if (!value[name].isString() || name.find('\0') != std::string::npos) return 0;
    texts.push_back(value[name].asString());
  }
  std::vector<zelkapp::text_member> members;
  for (std::size_t i = 0; i < names.size(); ++i) members.push_back({names[i].c_str(), texts[i]});
  if (zelkapp::write_styled_strings(members.data(), members.size()) != styled) __builtin_trap();
  return 0;
}
