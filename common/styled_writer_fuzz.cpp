// Whatever JSON the classic reader accepts, the styled text written for it
// reads back as the same value.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json_reading.h"
#include "common/styled_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value value;
  if (!zelkapp::parse_json(text, value)) return 0;
  const std::string styled = zelkapp::write_styled(value);
  Json::Value again;
  if (!zelkapp::parse_json(styled, again) || !(again == value)) __builtin_trap();
  return 0;
}
