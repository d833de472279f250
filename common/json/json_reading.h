// Job: parses request and reply text with jsoncpp's classic reader in its
// default mode (comments allowed, any value at the top level, comments
// collected).
// Owner: none; each call builds its own reader. Threads: any.
#ifndef ZELKAPP_COMMON_JSON_JSON_READING_H_
#define ZELKAPP_COMMON_JSON_JSON_READING_H_

#include <json/value.h>

#include <string>

namespace zelkapp {

// False when the text does not parse, including the reader's error for values
// nested more than 1000 levels deep: no error of the JSON library gets out.
// Running out of memory is not such an error and is thrown on.
bool parse_json(const std::string& text, Json::Value& root);

// The member's text when it is a JSON string, otherwise the empty text; a
// root that is not an object has no members.
std::string string_member(const Json::Value& root, const char* name);

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_JSON_JSON_READING_H_
