// Job: one reading of a message for its whole path (masking, session step, handler).
// Owner: the one call that reads the message.
// Threads: any; no state is shared, no lock.
#ifndef ZELKAPP_HOST_MESSAGE_READING_H_
#define ZELKAPP_HOST_MESSAGE_READING_H_

#include <json/value.h>

#include <string>

namespace zelkapp {

// The masking reads with a reader that refuses a key given twice
// (host/masked_text.h); the session step and the handler read as parse_json
// does (jsoncpp's classic reader). Where both take a message they give it the
// same values, except that the masking's reader also takes numbers written
// with "+", and types the integers from 2^31 to 2^63 - 1 as signed where the
// classic reader types them as unsigned. So a message that the masking's
// reader takes and that holds no "+" is read once, its integers retyped, and
// that reading serves every step; any other message is read by each reader.
class message_reading {
 public:
  explicit message_reading(const std::string& text);
  message_reading(const message_reading&) = delete;
  message_reading& operator=(const message_reading&) = delete;

  // As read_for_masking reads the text: null when it refuses it.
  const Json::Value* for_masking() const { return masked_ok_ ? &masked_ : nullptr; }
  // As parse_json reads the text: null when it does not parse.
  const Json::Value* request() const {
    if (!request_ok_) return nullptr;
    return shared_ ? &masked_ : &request_;
  }

 private:
  Json::Value masked_;
  Json::Value request_;  // unused when the two readings are shared
  bool masked_ok_ = false;
  bool request_ok_ = false;
  bool shared_ = false;
};

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_MESSAGE_READING_H_
