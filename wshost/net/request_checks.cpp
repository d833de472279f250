#include "wshost/net/request_checks.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/string.hpp>

namespace zelkapp {
namespace wshost {
namespace {

using boost::beast::iequals;
namespace http = boost::beast::http;

// How pages name the host: its address as a URL writes it, and localhost for
// the loopback addresses that name resolves to.
std::vector<std::string> own_names(const boost::asio::ip::address& listening) {
  std::vector<std::string> names;
  if (listening.is_v6()) {
    names.push_back("[" + listening.to_string() + "]");
  } else {
    names.push_back(listening.to_string());
  }
  const bool localhost = listening.is_v4()
                             ? listening.to_v4() == boost::asio::ip::address_v4::loopback()
                             : listening.to_v6() == boost::asio::ip::address_v6::loopback();
  if (localhost) names.push_back("localhost");
  return names;
}

}  // namespace

bool host_header_allowed(std::string_view host, const boost::asio::ip::address& listening,
                         unsigned short port) {
  const std::string with_port = ":" + std::to_string(port);
  for (const std::string& name : own_names(listening)) {
    if (iequals(host, name + with_port)) return true;
    if (port == 80 && iequals(host, name)) return true;
  }
  return false;
}

std::vector<std::string> own_origins(const boost::asio::ip::address& listening,
                                     unsigned short port) {
  std::vector<std::string> origins;
  for (const std::string& name : own_names(listening))
    origins.push_back("http://" + name + ":" + std::to_string(port));
  return origins;
}

bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed) {
  if (origin.empty()) return false;
  for (const std::string& a : allowed) {
    if (iequals(origin, a)) return true;
  }
  return false;
}

repeated_field find_repeated_field(const http::fields& fields) {
  for (const http::field f :
       {http::field::host, http::field::origin, http::field::sec_websocket_key}) {
    const std::size_t n = fields.count(f);
    if (n > 1) return {std::string(http::to_string(f)), n};
  }
  return {};
}

bool websocket_key_valid(std::string_view key) {
  namespace base64 = boost::beast::detail::base64;
  constexpr std::size_t key_bytes = 16;
  constexpr std::size_t key_chars = 24;  // 22 characters and "=="
  if (key.size() != key_chars || key.substr(key_chars - 2) != "==") return false;
  unsigned char bytes[base64::decoded_size(key_chars)];
  // The decoder stops at the first "=" or character outside the alphabet.
  const auto [written, read] = base64::decode(bytes, key.data(), key.size());
  if (written != key_bytes || read != key_chars - 2) return false;
  // Only one text encodes these bytes; any other sets bits past the 16th byte.
  char again[key_chars];
  base64::encode(again, bytes, key_bytes);
  return key == std::string_view(again, key_chars);
}

}  // namespace wshost
}  // namespace zelkapp
