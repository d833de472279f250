// Job: the fixture of the end-to-end suites: one host for a whole suite, started with the settings
// the suite needs and stopped at its end; each test gets a fresh io_context and a time limit.
// Owner: the suite owns its host; each test its io_context.
// Threads: the test's own; no lock.
#ifndef ZELKAPP_WSHOST_E2E_HOSTED_H_
#define ZELKAPP_WSHOST_E2E_HOSTED_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "wshost/e2e/client.h"
#include "wshost/e2e/host_process.h"

namespace zelkapp {
namespace e2e {

// Names every suite uses.
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::awaitable;

class hosted : public ::testing::Test {
 protected:
  static void start(std::vector<std::string> args, host_options options = {}) {
    host_ = std::make_unique<host_process>(std::move(args), options);
  }
  static void TearDownTestSuite() {
    if (!host_) return;
    if (host_->running()) {
      const int status = host_->stop();
      EXPECT_EQ(status, 0) << host_->log();
    }
    // Every connection the module heard of was also closed for it.
    EXPECT_EQ(host_->count_in_log("closed #"), host_->count_in_log("opened #"));
    host_.reset();
  }
  unsigned short port() const { return host_->port(); }
  void run_test(net::awaitable<void> task, std::chrono::seconds limit = 60s) {
    try {
      run(ioc_, std::move(task), limit);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\nhost log:\n" << host_->log().substr(0, 20000);
    }
  }

  static std::unique_ptr<host_process> host_;
  net::io_context ioc_;
};
inline std::unique_ptr<host_process> hosted::host_;

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_HOSTED_H_
