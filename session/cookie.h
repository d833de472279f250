// Job: reading the session identifier from the page's cookie string, which a
// request carries in its member "cookie" (name=value pieces separated by ";").
// Owner: keeps no state.
// Threads: any.
#ifndef ZELKAPP_SESSION_COOKIE_H_
#define ZELKAPP_SESSION_COOKIE_H_

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace websocket_session {

// The cookie that carries the session identifier.
extern const char* const session_cookie_name;  // "websocketsession"

using cookie_vec = std::vector<std::string>;
// Names compare byte by byte (case-sensitive); a later piece replaces an earlier value.
using cookie_map = std::map<std::string, std::string>;

// The text without its leading and trailing spaces (0x20 only). A text of
// spaces alone comes back unchanged.
std::string trim(const std::string& text);

// Appends to pieces the parts of text between occurrences of delim, empty parts
// included, except an empty part after the last delimiter. delim must not be empty.
void split(const std::string& text, const std::string& delim, cookie_vec& pieces);

// Adds to cookies one entry per piece holding a "=": the trimmed text before the
// first "=" names the trimmed rest. Pieces without "=" are skipped.
void parse_cookie(const std::string& cookie, cookie_map& cookies);

// Works on the message bytes exactly as the host delivered them: nothing is
// decoded but the JSON string itself. The value of the session cookie in the
// request's "cookie" string, or the
// empty text when the message is not JSON, has no such string or no such cookie.
std::string read_session_id(const char* data, int len);
// The same for a message already read (as zelkapp::parse_json reads it).
std::string session_id_in(const Json::Value& root);

}  // namespace websocket_session

#endif  // ZELKAPP_SESSION_COOKIE_H_
