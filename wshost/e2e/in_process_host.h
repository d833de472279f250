// The real server and module runner in the test's own process, for the tests
// that drive the host through a stand-in callback table: the server listens on
// a free loopback port and runs on network threads of its own, and they and
// the workers may start writes, as in the host program. Owned by one test,
// whose thread alone calls start() and stop(); the server's state lives on its
// io_context, the table's on the workers.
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

  // Listens and starts the network threads; false with the reason.
  bool start(std::string& error);
  unsigned short port() const { return server_.port(); }
  // Shuts the server down (every connection gets its on_close), ends the
  // network threads and then the workers; false when calls were still running
  // after 10 s.
  bool stop();

 private:
  const int network_threads_;
  boost::asio::io_context ioc_;
  wshost::module_runner runner_;
  wshost::server server_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_IN_PROCESS_HOST_H_
