#include "session/cookie.h"

#include <algorithm>
#include <cstring>

#include "common/json/json_reading.h"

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
  if (!root.isObject()) return std::string();
  const char* const member = "cookie";
  const Json::Value* cookie = root.find(member, member + std::strlen(member));
  const char* begin = nullptr;
  const char* end = nullptr;
  if (cookie == nullptr || !cookie->isString() || !cookie->getString(&begin, &end)) {
    return std::string();
  }
  // What parse_cookie would file under the session cookie's name, found in
  // place: the value of the last piece of that name.
  const std::size_t name_size = std::strlen(session_cookie_name);
  const char* value_begin = nullptr;
  const char* value_end = nullptr;
  for (const char* piece = begin; piece < end;) {
    const char* const piece_end = std::find(piece, end, ';');
    const char* const eq = std::find(piece, piece_end, '=');
    if (eq != piece_end) {
      const char* first = piece;
      const char* last = eq;
      while (first < last && *first == ' ') ++first;
      while (last > first && last[-1] == ' ') --last;
      if (static_cast<std::size_t>(last - first) == name_size &&
          std::memcmp(first, session_cookie_name, name_size) == 0) {
        value_begin = eq + 1;
        value_end = piece_end;
      }
    }
    if (piece_end == end) break;
    piece = piece_end + 1;
  }
  if (value_begin == nullptr) return std::string();
  return trim(std::string(value_begin, value_end));
}

}  // namespace websocket_session
