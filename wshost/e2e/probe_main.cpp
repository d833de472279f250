// wshost_probe: asks a host that is already running (one that a test did not
// start, such as the installed one) what the end-to-end tests ask theirs, and
// exits 0 when the answer is right:
//   wshost_probe --port N [--wait S] health     GET /health answers 200 with JSON
//                                               (printed), retried for S seconds
//   wshost_probe --port N call FUNC             a page's request for FUNC gets its
//                                               reply with a "retVal" (printed)
//   wshost_probe --port N [--wait S] down       nothing listens on the port any
//                                               more, waited for S seconds
// Only 127.0.0.1; every step is bounded in time; exit 1 says what was wrong.
#include <json/value.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "wshost/e2e/client.h"

namespace net = boost::asio;
using namespace zelkapp::e2e;

namespace {

struct probe_settings {
  unsigned short port = 0;
  int wait_seconds = 0;
  std::string command;
  std::string function;
};

const char* const usage =
    "usage: wshost_probe --port N [--wait SECONDS] health | call FUNC | down\n";

bool read_settings(int argc, char** argv, probe_settings& s) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--port" || a == "--wait") && i + 1 < argc) {
      const int n = std::atoi(argv[++i]);
      if (a == "--port") s.port = static_cast<unsigned short>(n);
      if (a == "--wait") s.wait_seconds = n;
    } else if (s.command.empty()) {
      s.command = a;
    } else if (s.command == "call" && s.function.empty()) {
      s.function = a;
    } else {
      return false;
    }
  }
  if (s.port == 0 || s.wait_seconds < 0) return false;
  return s.command == "health" || s.command == "down" ||
         (s.command == "call" && !s.function.empty());
}

// The time left of the --wait, counted from the start.
struct deadline {
  std::chrono::steady_clock::time_point end;
  bool passed() const { return std::chrono::steady_clock::now() >= end; }
};

net::awaitable<bool> health(const probe_settings& s, deadline until) {
  for (;;) {
    try {
      const http_response r = co_await http_request(s.port, http::verb::get, "/health");
      std::printf("%s\n", r.body().c_str());
      if (r.result() != http::status::ok || !parse_json(r.body()).isObject()) {
        std::fprintf(stderr, "wshost_probe: /health answered %u\n", r.result_int());
        co_return false;
      }
      co_return true;
    } catch (const std::exception& e) {
      if (until.passed()) {
        std::fprintf(stderr, "wshost_probe: no answer on port %u: %s\n", s.port, e.what());
        co_return false;
      }
    }
    co_await sleep_for(std::chrono::milliseconds(200));
  }
}

net::awaitable<bool> down(const probe_settings& s, deadline until) {
  for (;;) {
    try {
      co_await http_request(s.port, http::verb::get, "/health");
    } catch (const std::exception&) {
      co_return true;
    }
    if (until.passed()) {
      std::fprintf(stderr, "wshost_probe: port %u still answers\n", s.port);
      co_return false;
    }
    co_await sleep_for(std::chrono::milliseconds(200));
  }
}

net::awaitable<bool> call(const probe_settings& s) {
  ws_client client(co_await net::this_coro::executor);
  beast::error_code ec = co_await client.connect(s.port, own_origin(s.port));
  if (ec) {
    std::fprintf(stderr, "wshost_probe: no WebSocket on port %u: %s\n", s.port,
                 ec.message().c_str());
    co_return false;
  }
  const std::string id = "probe-1";
  if ((ec = co_await client.send(request(id, s.function)))) {
    std::fprintf(stderr, "wshost_probe: cannot send: %s\n", ec.message().c_str());
    co_return false;
  }
  // Key notices may come first; the reply is the message with the id.
  for (;;) {
    std::string text;
    if ((ec = co_await client.receive(text))) {
      std::fprintf(stderr, "wshost_probe: no reply: %s\n", ec.message().c_str());
      co_return false;
    }
    const Json::Value reply = parse_json(text);
    if (!reply.isObject() || reply["call_cmd_id"].asString() != id) continue;
    std::printf("%s\n", text.c_str());
    co_await client.close();
    if (!reply.isMember("retVal")) {
      std::fprintf(stderr, "wshost_probe: the reply has no retVal\n");
      co_return false;
    }
    co_return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  probe_settings s;
  if (!read_settings(argc, argv, s)) {
    std::fputs(usage, stderr);
    return 2;
  }
  const deadline until{std::chrono::steady_clock::now() + std::chrono::seconds(s.wait_seconds)};
  bool ok = false;
  net::io_context ioc;
  const auto task = [&]() -> net::awaitable<void> {
    if (s.command == "health") ok = co_await health(s, until);
    if (s.command == "down") ok = co_await down(s, until);
    if (s.command == "call") ok = co_await call(s);
  };
  try {
    run(ioc, task(), std::chrono::seconds(s.wait_seconds + 60));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wshost_probe: %s\n", e.what());
    return 1;
  }
  return ok ? 0 : 1;
}
