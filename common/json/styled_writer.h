// Job: writes JSON values in the module's styled form: every reply,
// diagnostic answer and cookie rewrite.
// Owner: none; keeps no state between calls. Threads: any.
#ifndef ZELKAPP_COMMON_JSON_STYLED_WRITER_H_
#define ZELKAPP_COMMON_JSON_STYLED_WRITER_H_

#include <json/value.h>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace zelkapp {

// The layout of Json::StyledWriter: members in byte order of their names, three
// spaces per level, one-line arrays up to the right margin of 74, a final line
// feed. Strings are escaped byte by byte: control bytes as \u and four
// upper-case hex digits, bytes 0x80 to 0xFF copied unchanged, so UTF-8 text
// passes through as it was read. Comments attached to values are not written.
std::string write_styled(const Json::Value& root);

// The quoted, escaped form of one string, as it stands in styled text.
std::string quote_json_string(const char* begin, const char* end);

// One member of an object whose every value is a string; the name ends at its
// NUL.
struct text_member {
  const char* name;
  const std::string& value;
};

// Such an object written as write_styled writes it, without building it first
// (the replies and the request log's lines): the members in the byte order of
// their names, each name once.
std::string write_styled_strings(std::initializer_list<text_member> members);
std::string write_styled_strings(const text_member* members, std::size_t count);

}  // namespace zelkapp

#endif  // ZELKAPP_COMMON_JSON_STYLED_WRITER_H_
