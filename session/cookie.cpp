#include "session/cookie.h"

#include <algorithm>

#include "common/json_reading.h"

namespace websocket_session {

const char* const session_cookie_name = "websocketsession";

std::string trim(const std::string& text) {
  const std::string::size_type first = text.find_first_not_of(' ');
  if (first == std::string::npos) return text;
  const std::string::size_type last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

void split(const std::string& text, const std::string& delim, cookie_vec& pieces) {
  if (delim.empty()) return;
  std::string::size_type start = 0;
  for (std::string::size_type p = text.find(delim, start); p != std::string::npos;
       p = text.find(delim, start)) {
    pieces.push_back(text.substr(start, p - start));
    start = p + delim.size();
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
}

void parse_cookie(const std::string& cookie, cookie_map& cookies) {
  cookie_vec cookie_vec;
  split(cookie, ";", cookie_vec);
  for (const std::string& piece : cookie_vec) {
    const std::string::size_type eq = piece.find('=');
    if (eq == std::string::npos) continue;
    cookies[trim(piece.substr(0, eq))] = trim(piece.substr(eq + 1));
  }
}

std::string read_session_id(const char* data, int len) {
  if (data == nullptr || len <= 0) return std::string();
  const std::string json_str(data, static_cast<std::size_t>(len));
  Json::Value root;
  if (!zelkapp::parse_json(json_str, root)) return std::string();
  return session_id_in(root);
}

std::string session_id_in(const Json::Value& root) {
  const std::string cookie = zelkapp::string_member(root, "cookie");
  if (cookie.empty()) return std::string();
  // What parse_cookie would file under the session cookie's name, found
  // without building the map: the value of the last piece of that name.
  const std::string name = session_cookie_name;
  const char* const text = cookie.data();
  std::string::size_type value_begin = std::string::npos, value_end = 0;
  for (std::string::size_type start = 0; start < cookie.size();) {
    std::string::size_type end = cookie.find(';', start);
    if (end == std::string::npos) end = cookie.size();
    const std::string::size_type eq =
        static_cast<std::string::size_type>(std::find(text + start, text + end, '=') - text);
    if (eq < end) {
      std::string::size_type first = start, last = eq;
      while (first < last && cookie[first] == ' ') ++first;
      while (last > first && cookie[last - 1] == ' ') --last;
      if (cookie.compare(first, last - first, name) == 0) {
        value_begin = eq + 1;
        value_end = end;
      }
    }
    start = end + 1;
  }
  if (value_begin == std::string::npos) return std::string();
  return trim(cookie.substr(value_begin, value_end - value_begin));
}

}  // namespace websocket_session
