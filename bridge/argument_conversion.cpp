#include "bridge/argument_conversion.h"

#include <exception>
#include <limits>

namespace zelkapp {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The integer value of a JSON value: jsoncpp's rules (null 0, booleans 0 and 1,
// reals truncated), which throw outside the 32-bit range and for containers.
std::int32_t integer_value(const Json::Value& value) {
  if (value.isString()) return read_decimal_long(value.asString());
  return static_cast<std::int32_t>(value.asInt());
}

}  // namespace

std::int32_t read_decimal_long(const std::string& text) {
  const std::int64_t high = std::numeric_limits<std::int32_t>::max();
  const std::int64_t low = std::numeric_limits<std::int32_t>::min();
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > high + 1) value = high + 1;  // saturate; the sign decides the limit
  }
  if (negative) value = -value;
  if (value > high) return static_cast<std::int32_t>(high);
  if (value < low) return static_cast<std::int32_t>(low);
  return static_cast<std::int32_t>(value);
}

bool convert_argument(const Json::Value& param_value, const std::string& type,
                      argument_value& out) {
  try {
    if (type == "BSTR") {
      out.kind = argument_value::bstr;
      out.text = param_value.asString();
      // A component reads many a BSTR up to its first NUL: a page that signs
      // "a\u0000b" would get a signature over "a". Nothing is called then.
      if (out.text.find('\0') != std::string::npos) return false;
    } else if (type == "LONG") {
      out.kind = argument_value::long_value;
      out.number = integer_value(param_value);
    } else if (type == "SHORT") {
      out.kind = argument_value::short_value;
      out.number = static_cast<std::int16_t>(static_cast<std::uint16_t>(
          static_cast<std::uint32_t>(integer_value(param_value)) & 0xFFFFu));
    } else if (type == "VARIANT_BOOL") {
      out.kind = argument_value::bool_value;
      out.flag = param_value.asBool();
    } else {
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace zelkapp
