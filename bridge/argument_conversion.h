// Job: converts one JSON argument of a request to the value its declared type
// asks for, before it becomes a VARIANT; apart from COM so the rules are the
// same, and tested, on every platform.
// Owner: stateless.
// Threads: any.
#ifndef ZELKAPP_BRIDGE_ARGUMENT_CONVERSION_H_
#define ZELKAPP_BRIDGE_ARGUMENT_CONVERSION_H_

#include <json/value.h>

#include <cstdint>
#include <string>

namespace zelkapp {

struct argument_value {
  enum kind_type { bstr, long_value, short_value, bool_value } kind = bstr;
  std::string text;         // bstr: UTF-8 text
  std::int32_t number = 0;  // long_value, and short_value in its low 16 bits
  bool flag = false;        // bool_value
};

// False when the value cannot take the type (an array or object, a string for
// "VARIANT_BOOL", a number outside the 32-bit range) or the type is none of
// the four: the method is then not called.
bool convert_argument(const Json::Value& param_value, const std::string& type, argument_value& out);

// A decimal number at the start of the text, after white space, with an
// optional sign; 0 without digits, the nearest 32-bit limit beyond the range.
std::int32_t read_decimal_long(const std::string& text);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_ARGUMENT_CONVERSION_H_
