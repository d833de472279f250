// Job: the answer to a browser's CORS preflight (OPTIONS), which a browser sends before a page of
// another origin may reach the host, and in which it asks whether a public page may reach this
// machine (Access-Control-Request-Private-Network, Access-Control-Request-Local-Network).
// Owner: none; a pure function (the caller owns the allow-list).
// Threads: any; no state.
#ifndef ZELKAPP_WSHOST_NET_PREFLIGHT_H_
#define ZELKAPP_WSHOST_NET_PREFLIGHT_H_

#include <boost/beast/http/fields.hpp>
#include <string>
#include <utility>
#include <vector>

namespace zelkapp {
namespace wshost {

// What to answer: a page of an allowed origin (the same list the WebSocket check uses) gets the
// CORS headers and, where it asked, the private and local network ones; any other origin gets
// none of them, so the browser keeps its page away from the host.
struct preflight_answer {
  bool allowed = false;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order to send them
};

preflight_answer answer_preflight(const boost::beast::http::fields& request,
                                  const std::vector<std::string>& allowed_origins);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_PREFLIGHT_H_
