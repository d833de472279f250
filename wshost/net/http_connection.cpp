/*
 * Serves one accepted socket as HTTP, one request at a time: run starts a read, on_read passes the
 * request to handle, and the end of a write starts the next read if the connection is kept. The
 * first request may have to wait for the verdict on its sender, and then goes on from
 * on_peer_checked. The request stays in parser_ until the next do_read, and every step after the
 * read takes it from there. Each pending operation holds a shared_ptr to the connection, so it is
 * destroyed once nothing is pending and no one else holds it.
 */
#include "wshost/net/http_connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fstream>
#include <sstream>

#include "common/log_safe_text.h"
#include "wshost/log/host_log.h"
#include "wshost/net/content_type.h"
#include "wshost/net/cors.h"
#include "wshost/net/preflight.h"
#include "wshost/net/request_checks.h"
#include "wshost/net/web_root.h"
#include "wshost/net/websocket_connection.h"

namespace zelkapp {
namespace wshost {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

// A client that has already gone has no remote endpoint; the log then shows "?" instead of the
// constructor failing with an exception.
std::string endpoint_text(const net::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  const auto ep = socket.remote_endpoint(ec);
  if (ec) return "?";
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Cuts off the query and the fragment: "/health?t=1" becomes "/health".
std::string path_of(beast::string_view target) {
  const auto end = target.find_first_of("?#");
  return std::string(end == beast::string_view::npos ? target : target.substr(0, end));
}

}  // namespace

// peer_ and executor_ are taken from stream_, so stream_ must stay declared before them in the
// class. The address is kept as text because the socket is gone after an upgrade, and may be
// closed by the time a line is logged.
http_connection::http_connection(std::shared_ptr<connection_context> context,
                                 net::ip::tcp::socket&& socket)
    : context_(std::move(context)),
      stream_(std::move(socket)),
      executor_(stream_.get_executor()),
      peer_(endpoint_text(stream_.socket())) {
  // Replies are small and wanted at once.
  boost::system::error_code ignored;
  stream_.socket().set_option(net::ip::tcp::no_delay(true), ignored);
}

// The registry holds a weak_ptr under this address, and the entry must go before the address can
// be used again. Removing a connection that was refused and so never entered does nothing.
http_connection::~http_connection() { context_->registry->remove(this); }

void http_connection::run() {
  // Brings the first read onto the strand, whichever thread calls run.
  net::dispatch(executor_,
                beast::bind_front_handler(&http_connection::do_read, shared_from_this()));
}

void http_connection::stop() {
  // upgraded_ and stream_ belong to the strand, so the check is posted there. Closing cancels a
  // pending read or write, whose handler then ends with an error; a connection waiting for its
  // peer check finds its socket closed.
  net::post(executor_, [self = shared_from_this()] {
    if (!self->upgraded_) self->stream_.close();
  });
}

void http_connection::do_read() {
  // A Beast parser reads a single message, so each request gets a new one. buffer_ is kept, as it
  // may already hold the start of the next request.
  parser_.emplace();
  parser_->header_limit(16 * 1024);
  parser_->body_limit(16 * 1024);
  // The deadline covers the wait for a request on an idle connection, its reading and the write of
  // the answer; it is set anew for each request.
  stream_.expires_after(std::chrono::seconds(30));
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&http_connection::on_read, shared_from_this()));
}

void http_connection::on_read(beast::error_code ec, std::size_t) {
  // The client closed its side between two requests, which is the normal end. No further operation
  // is started.
  if (ec == http::error::end_of_stream) {
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    return;
  }
  // Timeouts, malformed requests and those past the limits of 16384 bytes end here without an
  // answer.
  if (ec) return;
  if (!wait_for_peer_check()) return;
  handle(parser_->get());
}

bool http_connection::wait_for_peer_check() {
  // A null peers means there is no check to make.
  if (peer_checked_ || !context_->peers) return true;
  boost::system::error_code ec;
  const net::ip::tcp::endpoint remote = stream_.socket().remote_endpoint(ec);
  const net::ip::tcp::endpoint local =
      ec ? net::ip::tcp::endpoint() : stream_.socket().local_endpoint(ec);
  if (ec) {
    stream_.close();
    return false;
  }
  // The client has sent its request by now: under Wine the table names a
  // Windows client's process only once it has used the socket.
  context_->peers->check(remote, local, [self = shared_from_this()](peer_verdict v) mutable {
    // The callback may run on another thread, so it posts back to the strand. The executor is
    // copied first because self is moved into the posted handler, and the order in which a call's
    // arguments are evaluated is not fixed.
    const net::any_io_executor strand = self->executor_;
    net::post(strand, [self = std::move(self), v = std::move(v)] { self->on_peer_checked(v); });
  });
  return false;
}

void http_connection::on_peer_checked(const peer_verdict& verdict) {
  if (!stream_.socket().is_open()) return;  // stopped while it waited
  if (!verdict.served) {
    // Without the client's port, so that a flood of one user's refusals makes few lines.
    context_->log_refusal("refused a connection (peer-check same-user): " + verdict.reason);
    boost::system::error_code ignored;
    stream_.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
    return;
  }
  // The verdict holds for the whole TCP connection, so later requests on it skip the lookup. The
  // waiting request is still in parser_, as no read was started meanwhile.
  peer_checked_ = true;
  handle(parser_->get());
}

void http_connection::handle(request& req) {
  // Comes before any use of the fields, since req[...] gives the first of several and would hide
  // the others.
  const repeated_field repeated = find_repeated_field(req);
  if (!repeated.name.empty()) {
    log_line("refused a request from " + peer_ + ": " + std::to_string(repeated.count) + " " +
             repeated.name + " headers");
    return refuse(http::status::bad_request, "Repeated " + repeated.name + " header\n");
  }
  // A page whose own domain name is made to point at this machine still sends that name as Host,
  // and is turned away here, before upgrades and files alike.
  if (!host_header_allowed(req[http::field::host], context_->address, context_->port)) {
    log_line("refused a request from " + peer_ + ": Host \"" +
             log_safe_text(req[http::field::host]) + "\" is not this host");
    return refuse(http::status::forbidden, "Host not allowed\n");
  }
  if (beast::websocket::is_upgrade(req)) return upgrade(req);
  write(answer(req));
}

void http_connection::upgrade(request& req) {
  if (!websocket_key_valid(req[http::field::sec_websocket_key])) {
    log_line("refused a WebSocket from " + peer_ +
             ": its Sec-WebSocket-Key is not 16 bytes in base64");
    return refuse(http::status::bad_request, "Bad Sec-WebSocket-Key\n");
  }
  const std::string origin(req[http::field::origin]);
  // Browsers let any page open a WebSocket to any host and merely name its origin, so the host has
  // to compare it itself.
  if (!origin_allowed(origin, context_->allowed_origins)) {
    log_line("refused a WebSocket from " + peer_ + ": origin \"" + log_safe_text(origin) +
             "\" is not on the allow-list");
    return refuse(http::status::forbidden, "Origin not allowed\n");
  }
  // Reserved last, so that a request refused for its key or origin takes no place. The slot gives
  // its place back when destroyed.
  std::unique_ptr<open_connections::slot> slot = context_->registry->try_reserve();
  if (!slot) {
    log_line("refused a WebSocket from " + peer_ + ": " +
             std::to_string(context_->settings.max_connections) + " connections are open");
    return refuse(http::status::service_unavailable, "Too many connections\n");
  }
  // Set before the socket is released, so a stop that runs later on the strand leaves the emptied
  // stream_ alone.
  upgraded_ = true;
  stream_.expires_never();
  // A page may send its first frames in the same write as the request.
  const std::string_view early(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  // early points into buffer_, which lives no longer than this object. No read follows an upgrade,
  // so this object may go soon after the function returns.
  auto conn =
      std::make_shared<websocket_connection>(context_, stream_.release_socket(), early,
                                             context_->next_id(), peer_, origin, std::move(slot));
  conn->start(parser_->release());
}

http_connection::response http_connection::answer(const request& req) const {
  if (req.method() == http::verb::options) return preflight(req);
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    response res = plain(req, http::status::method_not_allowed, "Method not allowed\n");
    // HTTP requires a 405 answer to list the methods that are allowed.
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  if (path_of(req.target()) == "/health") {
    response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.body() = context_->health();
    add_health_cors(req[http::field::origin], context_->allowed_origins, res);
    return res;
  }
  return static_file(req);
}

http_connection::response http_connection::preflight(const request& req) const {
  const preflight_answer answer = answer_preflight(req, context_->allowed_origins);
  if (!answer.allowed) {
    log_line("refused a preflight from " + peer_ + ": origin \"" +
             log_safe_text(req[http::field::origin]) + "\" is not on the allow-list");
    return plain(req, http::status::forbidden, "Origin not allowed\n");
  }
  response res{http::status::no_content, req.version()};
  for (const auto& [name, value] : answer.headers) res.set(name, value);
  return res;
}

http_connection::response http_connection::static_file(const request& req) const {
  // A target that gives no relative path is answered with 400, and one with no file below the root
  // with 404.
  const std::optional<std::string> relative = relative_file_path(req.target());
  if (!relative) return plain(req, http::status::bad_request, "Bad path\n");
  const std::optional<std::filesystem::path> file =
      file_below_root(std::filesystem::u8path(context_->settings.web_root), *relative);
  if (!file) return plain(req, http::status::not_found, "Not found\n");
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  // Tests in and not body: inserting an empty file sets body's fail bit but leaves in good, so an
  // empty file is served with 200 while one that cannot be opened gets 404.
  if (!in) return plain(req, http::status::not_found, "Not found\n");
  response res{http::status::ok, req.version()};
  res.set(http::field::content_type, content_type_for(file->filename().u8string()));
  res.set(http::field::cache_control, "no-cache");
  res.body() = body.str();
  if (file_for_other_origins(file->filename().u8string()))
    add_health_cors(req[http::field::origin], context_->allowed_origins, res);
  return res;
}

http_connection::response http_connection::plain(const request& req, http::status status,
                                                 const std::string& text) const {
  response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = text;
  return res;
}

void http_connection::refuse(http::status status, const std::string& text) {
  response res = plain(parser_->get(), status, text);
  // write does not turn this back on, and shuts down sending once the answer is out.
  res.keep_alive(false);
  write(std::move(res));
}

void http_connection::write(response res) {
  const request& req = parser_->get();
  res.set(http::field::server, "wshost/" + context_->facts.version);
  res.set("X-Content-Type-Options", "nosniff");
  // No other site may show the host's pages in a frame and have the user
  // click on them (X-Frame-Options for browsers that know no frame-ancestors),
  // and a script or style put into a page runs only from the host's own files.
  // 'self' also lets a page open WebSockets to its own address (as
  // ws://[::1]:PORT, which no source expression can name); the others let a
  // page served by one host reach a host on another port, and read its /health.
  res.set("Content-Security-Policy",
          "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self' "
          "ws://127.0.0.1:* ws://localhost:* http://127.0.0.1:* http://localhost:*; "
          "frame-ancestors 'none'; base-uri 'none'");
  res.set(http::field::x_frame_options, "DENY");
  // The request can only turn keep-alive off, not on. An answer in HTTP/1.0 starts without it, so
  // such a connection ends after one answer.
  if (res.keep_alive()) res.keep_alive(req.keep_alive());
  const bool head = req.method() == http::verb::head;
  // Takes the length from the body, so it has to come before the body of a HEAD answer is cleared:
  // a file of 120 bytes gives Content-Length 120 and sends none of them.
  res.prepare_payload();
  if (head) res.body().clear();  // the length stays that of the GET answer
  // async_write keeps a reference to the message until it is done, so the handler owns it.
  auto shared = std::make_shared<response>(std::move(res));
  http::async_write(stream_, *shared,
                    [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      if (!shared->keep_alive()) {
                        self->stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
                        return;
                      }
                      self->do_read();
                    });
}

}  // namespace wshost
}  // namespace zelkapp
