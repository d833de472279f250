#include "host/message_reading.h"

#include "common/json/json_reading.h"
#include "host/masked_text.h"

namespace zelkapp {
namespace {

// True when nothing in the text is read differently by the two readers.
bool reads_alike(const std::string& text) { return text.find('+') == std::string::npos; }

// The classic reader's type for every integer: signed up to 2^31 - 1 and
// below zero, unsigned above. The value keeps its offsets in the text.
void retype_integers(Json::Value& value) {
  if (value.isArray() || value.isObject()) {
    for (Json::Value& element : value) retype_integers(element);
  } else if (value.type() == Json::intValue && value.asLargestInt() > Json::Value::maxInt) {
    Json::Value retyped(value.asLargestUInt());
    value.swapPayload(retyped);
  }
}

}  // namespace

message_reading::message_reading(const std::string& text) {
  masked_ok_ = read_for_masking(text, masked_);
  if (masked_ok_ && reads_alike(text)) {
    retype_integers(masked_);
    request_ok_ = shared_ = true;
  } else {
    request_ok_ = parse_json(text, request_);
  }
}

}  // namespace zelkapp
