#include "wshost/e2e/in_process_host.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <chrono>

#include "wshost/stream/send_stream.h"

namespace zelkapp {
namespace e2e {

namespace {

wshost::server_config loopback_config() {
  wshost::server_config config;
  config.endpoint = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
  config.version = "test";
  return config;
}

}  // namespace

in_process_host::in_process_host(const callback_table& table, int network_threads, unsigned workers)
    : network_threads_(network_threads),
      ioc_(network_threads),
      runner_(table, workers, wshost::may_start_writes_on_this_thread, nullptr),
      server_(ioc_, runner_, loopback_config()) {}

in_process_host::~in_process_host() { stop(); }

bool in_process_host::start(std::string& error) {
  if (!server_.listen(error)) return false;
  server_.start_accepting();
  for (int i = 0; i < network_threads_; ++i) {
    threads_.emplace_back([this] {
      wshost::may_start_writes_on_this_thread();
      ioc_.run();
    });
  }
  return true;
}

bool in_process_host::stop() {
  if (stopped_) return true;
  stopped_ = true;
  if (!threads_.empty()) {
    boost::asio::post(ioc_, [this] { server_.shutdown(nullptr); });
    for (std::thread& t : threads_) t.join();
  }
  const bool idle = runner_.wait_idle(std::chrono::seconds(10));
  runner_.stop();
  return idle;
}

}  // namespace e2e
}  // namespace zelkapp
