// Job: the real server and module runner in the test's process, for tests with a stand-in module.
// Owner: one test, whose thread alone calls start() and stop().
// Threads: network threads of its own, as in the host program, and the runner's workers.
#ifndef ZELKAPP_WSHOST_E2E_IN_PROCESS_HOST_H_
#define ZELKAPP_WSHOST_E2E_IN_PROCESS_HOST_H_

#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/zelkapp_module.h"
#include "wshost/module/module_runner.h"
#include "wshost/net/server.h"

namespace zelkapp {
namespace e2e {

class in_process_host {
 public:
  // As the host runs: several network threads, and several workers.
  explicit in_process_host(const callback_table& table, int network_threads = 4,
                           unsigned workers = 4);
  // Stops what start() began, when the test did not.
  ~in_process_host();
  in_process_host(const in_process_host&) = delete;
  in_process_host& operator=(const in_process_host&) = delete;

  // Listens on a free loopback port and starts the network threads; false
  // with the reason.
  bool start(std::string& error);
  unsigned short port() const { return server_.port(); }
  // Shuts the server down (every connection gets its on_close), ends the
  // network threads and then the workers; false when calls were still running
  // after 10 s.
  bool stop();

 private:
  const int network_threads_;
  // Before ioc_, whose handlers may hold connections that refer to them.
  const wshost::host_settings settings_;
  const wshost::start_facts facts_;
  boost::asio::io_context ioc_;
  wshost::module_runner runner_;
  wshost::server server_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_IN_PROCESS_HOST_H_
