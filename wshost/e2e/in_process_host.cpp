/*
 * Wraps the server and the module runner so that a test can start and stop both inside its own
 * process. The constructor only builds the parts; start() opens the port and launches threads that
 * run the shared io_context, and stop() takes everything down in the reverse direction.
 */
#include "wshost/e2e/in_process_host.h"

#include <boost/asio/post.hpp>
#include <chrono>

namespace zelkapp {
namespace e2e {

namespace {

// The defaults, on 127.0.0.1, but on a free port, serving the test's own
// native clients, whose owner the native build cannot tell.
wshost::host_settings loopback_settings() {
  wshost::host_settings settings;
  settings.port = 0;
  settings.peer_check = "off";
  return settings;
}

wshost::start_facts test_facts() {
  wshost::start_facts facts;
  facts.version = "test";
  return facts;
}

}  // namespace

in_process_host::in_process_host(const callback_table& table, int network_threads, unsigned workers)
    : network_threads_(network_threads),
      settings_(loopback_settings()),
      facts_(test_facts()),
      ioc_(network_threads),
      runner_(table, workers, nullptr, nullptr),
      server_(ioc_, runner_, settings_, facts_) {}

in_process_host::~in_process_host() { stop(); }

bool in_process_host::start(std::string& error) {
  if (!server_.listen(error)) return false;
  // Queued before the threads exist, because run() returns at once on an io_context without work.
  server_.start_accepting();
  for (int i = 0; i < network_threads_; ++i) {
    threads_.emplace_back([this] { ioc_.run(); });
  }
  return true;
}

bool in_process_host::stop() {
  // A repeated call, such as the destructor's after a test's own stop(), returns true whatever the
  // first one reported.
  if (stopped_) return true;
  stopped_ = true;
  if (!threads_.empty()) {
    // Posted so that shutdown runs on a network thread; after a failed listen() there is none, and
    // only the runner is stopped.
    boost::asio::post(ioc_, [this] { server_.shutdown(nullptr); });
    for (std::thread& t : threads_) t.join();
  }
  const bool idle = runner_.wait_idle(std::chrono::seconds(10));
  runner_.stop();
  return idle;
}

}  // namespace e2e
}  // namespace zelkapp
