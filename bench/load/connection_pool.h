// Job: WebSocket connections to one loopback port, spread over a few threads, each thread with an
// io_context of its own.
// Owner: the pool owns its connections and threads; the pool itself belongs to the program's main
// thread.
// Threads: a connection is only ever used on its thread, so nothing here needs a lock.
#ifndef ZELKAPP_BENCH_LOAD_CONNECTION_POOL_H_
#define ZELKAPP_BENCH_LOAD_CONNECTION_POOL_H_

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelkapp {
namespace bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct connection {
  explicit connection(net::io_context& ioc, int index, int thread)
      : ws(ioc), index(index), thread(thread) {}
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
  const int index;   // 0 .. count - 1, in the order they were asked for
  const int thread;  // which of the pool's threads it lives on
  bool open = false;
};

// Work goes in phases (open, drive, close): each phase starts a coroutine per connection, runs
// every thread until its coroutines end or the phase's limit passes (then that thread's sockets are
// closed, which ends them), and joins the threads.
class connection_pool {
 public:
  // What a phase runs for each open connection, on that connection's thread.
  using task = std::function<net::awaitable<void>(connection&)>;

  connection_pool(int threads, unsigned short port);
  ~connection_pool();
  connection_pool(const connection_pool&) = delete;
  connection_pool& operator=(const connection_pool&) = delete;

  // Opens count connections with the host's own Origin and Host headers, at
  // most at_once handshakes in flight; returns how many opened.
  int open(int count, int at_once, std::chrono::seconds limit);
  // Runs work on every open connection; false when the limit ended the phase.
  bool drive(const task& work, std::chrono::milliseconds limit);
  // Closing handshakes on every open connection; what is left is cut.
  void close(std::chrono::seconds limit);

  int threads() const { return static_cast<int>(lanes_.size()); }
  connection& at(int index);

 private:
  struct lane;
  using jobs_of = std::function<std::vector<net::awaitable<void>>(lane&)>;
  // Runs each lane's jobs on its thread; false when the limit cut them short.
  bool run_phase(const jobs_of& jobs, std::chrono::milliseconds limit);

  unsigned short port_;
  std::vector<std::unique_ptr<lane>> lanes_;
};

}  // namespace bench
}  // namespace zelkapp

#endif  // ZELKAPP_BENCH_LOAD_CONNECTION_POOL_H_
