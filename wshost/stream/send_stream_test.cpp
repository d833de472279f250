// Where a text's write starts is the caller's word, not the calling thread's:
// a reply's starts at once on the thread that sends it, a notice's waits for
// the network threads, since the thread that sends it may end before the
// socket. The network threads here are a test's io_context that runs only
// when the test says so.
#include "wshost/stream/send_stream.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <thread>

namespace zelkapp {
namespace wshost {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using write_start = outbox::write_start;

// An outbox on one end of a loopback connection, and the other end to read.
class outbox_on_loopback : public ::testing::Test {
 protected:
  outbox_on_loopback() {
    tcp::acceptor acceptor(ioc_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    tcp::socket ours(ioc_);
    peer_.connect(acceptor.local_endpoint());
    acceptor.accept(ours);
    box_ = std::make_shared<outbox>(std::move(ours), ioc_.get_executor(), handoff_, 1 << 20);
  }
  ~outbox_on_loopback() override {
    box_->close(true);
    ioc_.restart();
    ioc_.run();
  }

  // Whether the peer has size bytes to read within a few seconds; runs the
  // network threads' work meanwhile only when told to.
  bool peer_gets(std::size_t size, bool run_network) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (peer_.available() < size) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (run_network) ioc_.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  net::io_context ioc_;
  write_handoff handoff_{ioc_.get_executor()};
  tcp::socket peer_{ioc_};
  std::shared_ptr<outbox> box_;
};

TEST_F(outbox_on_loopback, starts_a_replys_write_on_the_calling_thread) {
  const frame_bytes reply = text_frame("reply", 5);
  EXPECT_EQ(box_->send(reply, write_start::here), outbox::send_result::queued);
  EXPECT_TRUE(peer_gets(reply->size(), false)) << "written without the network threads";
}

TEST_F(outbox_on_loopback, hands_a_notices_write_to_the_network_threads) {
  const frame_bytes notice = shared_text_frame("notice", 6);
  EXPECT_EQ(box_->send(notice, write_start::network_threads), outbox::send_result::queued);
  EXPECT_EQ(peer_.available(), 0u) << "nothing written on the calling thread";
  EXPECT_TRUE(box_->write_due());
  EXPECT_TRUE(peer_gets(notice->size(), true)) << "written once the network threads run";
}

}  // namespace
}  // namespace wshost
}  // namespace zelkapp
