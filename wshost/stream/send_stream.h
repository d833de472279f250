// Job: the lowest layer under a connection's WebSocket stream: its socket and one queue of frames.
// Owner: the connection, and a socket write while one runs.
// Threads: texts from any thread, the rest on the connection's strand; the queue under a lock.
#ifndef ZELKAPP_WSHOST_STREAM_SEND_STREAM_H_
#define ZELKAPP_WSHOST_STREAM_SEND_STREAM_H_

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "wshost/stream/text_frame.h"
#include "wshost/stream/write_queue.h"

namespace zelkapp {
namespace wshost {

class outbox;

// The writes that texts sent with write_start::network_threads bring (the
// notices), for the network threads to start: one list of outboxes, drained by
// a post that takes a share of them and first posts itself again for the
// rest, so that a notice to every connection costs a few posts rather than one
// per connection, several network threads take part, and other work gets its
// turn between the shares. The list is guarded by `lock_`; the owner outlives
// every post that runs.
class write_handoff {
 public:
  explicit write_handoff(boost::asio::any_io_executor network) : network_(std::move(network)) {}
  write_handoff(const write_handoff&) = delete;
  write_handoff& operator=(const write_handoff&) = delete;

  // Any thread: box has a write to start.
  void hand_over(std::shared_ptr<outbox> box) ZELK_EXCLUDES(lock_);

 private:
  static constexpr std::size_t share = 64;

  void drain() ZELK_EXCLUDES(lock_);

  const boost::asio::any_io_executor network_;
  mutex lock_;
  std::deque<std::shared_ptr<outbox>> waiting_ ZELK_GUARDED_BY(lock_);
  bool drain_posted_ ZELK_GUARDED_BY(lock_) = false;
};

// Every write goes through one queue: the text frames that the host's send
// brings from any thread, and Beast's own frames (the handshake's answer,
// pongs, the close frame) from the strand. A write takes every frame waiting,
// up to a batch, in one socket write, so a burst of notices leaves in a few
// writes and a reply queued behind them goes with the next one. Once a close
// frame is queued no more text frames are taken, and once the socket is closed
// nothing more is written. Reads start on the strand without the lock, beside
// a write, which a socket allows; every close happens on the strand, so never
// beside the start of a read.
class outbox : public std::enable_shared_from_this<outbox> {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using own_write_done =
      boost::asio::any_completion_handler<void(boost::beast::error_code, std::size_t)>;

  enum class send_result {
    queued,
    dropped,     // closing or closed: the text is not sent
    over_limit,  // the first text past the limit: the connection is to be cut
  };

  // writes: the executor on which the socket writes end (the network
  // threads', outside any strand); handoff starts other threads' writes.
  outbox(socket_type socket, boost::asio::any_io_executor writes, write_handoff& handoff,
         std::size_t max_queued_bytes);
  ~outbox();
  outbox(const outbox&) = delete;
  outbox& operator=(const outbox&) = delete;

  // Where the write of a queued text starts when none runs.
  enum class write_start {
    // On the calling thread: one that lives as long as the sockets (a
    // network thread, or the worker that called the module for the reply).
    here,
    // On a network thread, through the handoff: the calling thread may end
    // before the socket, and on Windows a socket operation must not depend on
    // a thread that may end, such as the component's.
    network_threads,
  };

  // Any thread: queues one text frame.
  send_result send(frame_bytes frame, write_start start) ZELK_EXCLUDES(lock_);
  // The strand: one of Beast's own frames; done runs on the strand once the
  // frame is written, or with an error once it cannot be.
  void send_own(std::string bytes, own_write_done done) ZELK_EXCLUDES(lock_);
  // The strand: runs once a close frame is queued, before send_own returns.
  void on_close_frame(std::function<void()> hook) { close_frame_hook_ = std::move(hook); }
  // Runs after each socket write ends, on the network thread that sees it
  // end; set before the stream starts.
  void on_written(std::function<void()> hook) { written_hook_ = std::move(hook); }
  // Any thread: whether a write runs or is to start.
  bool write_due() ZELK_EXCLUDES(lock_);

  // The strand: no more writes; the socket stays open (a teardown follows).
  void stop_writing() ZELK_EXCLUDES(lock_);
  // The strand: closes the socket; abortive drops its unsent bytes and
  // resets the connection.
  void close(bool abortive) ZELK_EXCLUDES(lock_);

  // The socket, for reading and for the teardown; only on the strand.
  socket_type& socket() { return socket_; }

 private:
  // The most bytes one socket write takes, unless a single frame is larger.
  static constexpr std::size_t batch_bytes = 1024 * 1024;

  friend class write_handoff;

  // Starts a write if one is due and none runs.
  void start_write() ZELK_REQUIRES(lock_);
  void flush() ZELK_EXCLUDES(lock_);
  void written(boost::beast::error_code ec) ZELK_EXCLUDES(lock_);
  struct own_write {
    own_write_done done;
    std::size_t bytes;
  };
  using own_writes = std::vector<own_write>;
  // Takes the first count own frames' handlers off the list, into ended.
  void take_own(std::size_t count, own_writes& ended) ZELK_REQUIRES(lock_);
  // Drops every frame, unless a write runs: its end drops them.
  void drop_waiting(own_writes& ended) ZELK_REQUIRES(lock_);
  // Runs the handlers of ended own frames, with the lock released; at_once
  // only where no caller's frame is below (the end of a socket write).
  void report(own_writes ended, boost::beast::error_code ec, bool at_once = false)
      ZELK_EXCLUDES(lock_);

  socket_type socket_;
  const boost::asio::any_io_executor writes_;
  write_handoff& handoff_;
  mutex lock_;
  write_queue queue_ ZELK_GUARDED_BY(lock_);
  // One per own frame in queue_, in the same order.
  std::deque<own_write> own_done_ ZELK_GUARDED_BY(lock_);
  bool flush_posted_ ZELK_GUARDED_BY(lock_) = false;
  bool close_queued_ ZELK_GUARDED_BY(lock_) = false;
  bool over_limit_ ZELK_GUARDED_BY(lock_) = false;
  bool stopped_ ZELK_GUARDED_BY(lock_) = false;  // writes stopped or socket closed
  // Set before the stream starts and then only read.
  std::function<void()> close_frame_hook_;
  std::function<void()> written_hook_;
};

class send_stream {
 public:
  using executor_type = outbox::socket_type::executor_type;

  explicit send_stream(std::shared_ptr<outbox> box) : box_(std::move(box)) {}

  executor_type get_executor() noexcept { return box_->socket().get_executor(); }
  outbox& box() { return *box_; }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return box_->socket().async_read_some(buffers, std::forward<ReadToken>(token));
  }

  // Beast's own frames: taken whole, copied, and done once written.
  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [](auto handler, outbox* box, std::string bytes) {
          box->send_own(std::move(bytes), outbox::own_write_done(std::move(handler)));
        },
        token, box_.get(), boost::beast::buffers_to_string(buffers));
  }

  // Beast closes the socket through these: on a timeout and at the end of
  // the closing handshake.
  friend void beast_close_socket(send_stream& s) { s.box_->close(false); }

  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, send_stream& s,
                             TeardownHandler&& handler) {
    s.box_->stop_writing();
    boost::beast::websocket::async_teardown(role, s.box_->socket(),
                                            std::forward<TeardownHandler>(handler));
  }
  friend void teardown(boost::beast::role_type role, send_stream& s, boost::beast::error_code& ec) {
    s.box_->stop_writing();
    boost::beast::websocket::teardown(role, s.box_->socket(), ec);
  }

 private:
  std::shared_ptr<outbox> box_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_STREAM_SEND_STREAM_H_
