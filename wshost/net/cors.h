// Job: the CORS headers by which pages of allowed origins may read the host's answers (/health
// and the browser client's files).
// Owner: none; pure functions (the caller owns the allow-list and the answer).
// Threads: any; no state.
#ifndef ZELKAPP_WSHOST_NET_CORS_H_
#define ZELKAPP_WSHOST_NET_CORS_H_

#include <boost/beast/http/fields.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelkapp {
namespace wshost {

// The browser client finds its user's host among the ports of a range by
// reading each port's /health from the page's script, which the browser
// allows only when the answer names the page's origin.
// For an origin on the allow-list (the one the WebSocket check uses): sets
// Access-Control-Allow-Origin to the origin as the page sent it and Vary:
// Origin. Any other origin, or none, gets no header, so its script cannot read
// the answer.
void add_health_cors(std::string_view origin, const std::vector<std::string>& allowed,
                     boost::beast::http::fields& answer);

// Whether a file of the web root is one that pages of other allowed origins load
// from the host (the browser client: its scripts and their types), and so gets
// the same headers as /health. Pages and everything else stay the host's own.
bool file_for_other_origins(std::string_view file_name);

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_CORS_H_
