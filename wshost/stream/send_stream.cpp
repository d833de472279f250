#include "wshost/stream/send_stream.h"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <iterator>

#include "common/mutex.h"

namespace zelkapp {
namespace wshost {

namespace net = boost::asio;

namespace {

// FIN and the close opcode: control frames are never fragmented.
constexpr unsigned char close_frame_start = 0x88;

}  // namespace

void write_handoff::hand_over(std::shared_ptr<outbox> box) {
  {
    mutex_lock lk(lock_);
    waiting_.push_back(std::move(box));
    if (drain_posted_) return;
    drain_posted_ = true;
  }
  net::post(network_, [this] { drain(); });
}

void write_handoff::drain() {
  std::vector<std::shared_ptr<outbox>> mine;
  bool more;
  {
    mutex_lock lk(lock_);
    const auto end =
        waiting_.begin() + static_cast<std::ptrdiff_t>(std::min(share, waiting_.size()));
    mine.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(end));
    waiting_.erase(waiting_.begin(), end);
    more = !waiting_.empty();
    drain_posted_ = more;
  }
  // The rest on another network thread, or after the work already waiting.
  if (more) net::post(network_, [this] { drain(); });
  for (const std::shared_ptr<outbox>& box : mine) box->flush();
}

outbox::outbox(socket_type socket, net::any_io_executor writes, write_handoff& handoff,
               std::size_t max_queued_bytes)
    : socket_(std::move(socket)),
      writes_(std::move(writes)),
      handoff_(handoff),
      queue_(max_queued_bytes) {}

outbox::~outbox() = default;

outbox::send_result outbox::send(frame_bytes frame, write_start start) {
  {
    mutex_lock lk(lock_);
    if (stopped_ || close_queued_ || over_limit_) return send_result::dropped;
    if (queue_.push(std::move(frame)) == write_queue::push_result::over_limit) {
      over_limit_ = true;
      return send_result::over_limit;
    }
    if (queue_.writing() || flush_posted_) return send_result::queued;
    if (start == write_start::here) {
      start_write();
      return send_result::queued;
    }
    flush_posted_ = true;
  }
  handoff_.hand_over(shared_from_this());
  return send_result::queued;
}

void outbox::send_own(std::string bytes, own_write_done done) {
  const bool close_frame =
      !bytes.empty() && static_cast<unsigned char>(bytes[0]) == close_frame_start;
  {
    mutex_lock lk(lock_);
    if (!stopped_) {
      const std::size_t size = bytes.size();
      queue_.push_own(std::make_shared<const std::string>(std::move(bytes)));
      own_done_.push_back(own_write{std::move(done), size});
      if (close_frame) close_queued_ = true;
      // Beast writes on the strand, on a network thread.
      if (!flush_posted_) start_write();
      done = nullptr;
    }
  }
  if (done) {
    own_writes refused;
    refused.push_back(own_write{std::move(done), 0});
    report(std::move(refused), net::error::operation_aborted);
    return;
  }
  if (close_frame && close_frame_hook_) close_frame_hook_();
}

bool outbox::write_due() {
  mutex_lock lk(lock_);
  return queue_.writing() || queue_.waiting() || flush_posted_;
}

void outbox::start_write() {
  if (queue_.writing() || !queue_.waiting()) return;
  net::async_write(
      socket_, queue_.take_batch(batch_bytes),
      net::bind_executor(writes_, [self = shared_from_this()](boost::beast::error_code ec,
                                                              std::size_t) { self->written(ec); }));
}

void outbox::flush() {
  mutex_lock lk(lock_);
  flush_posted_ = false;
  if (!stopped_) start_write();
}

void outbox::written(boost::beast::error_code ec) {
  own_writes ended;
  own_writes dropped;
  {
    mutex_lock lk(lock_);
    take_own(queue_.batch_written(), ended);
    // After a failure the read side sees the same and ends the connection.
    if (ec || stopped_) {
      drop_waiting(dropped);
    } else {
      start_write();
    }
  }
  report(std::move(ended), ec, true);
  report(std::move(dropped), net::error::operation_aborted, true);
  if (written_hook_) written_hook_();
}

void outbox::take_own(std::size_t count, own_writes& ended) {
  for (; count > 0; --count) {
    ended.push_back(std::move(own_done_.front()));
    own_done_.pop_front();
  }
}

void outbox::drop_waiting(own_writes& ended) {
  if (queue_.writing()) return;
  take_own(queue_.clear(), ended);
}

void outbox::report(own_writes ended, boost::beast::error_code ec, bool at_once) {
  for (own_write& w : ended) {
    // On the strand, which Beast's operations run on, and never inside the
    // call that queued the frame; the end of a socket write runs it at once
    // when the strand is free.
    auto call = [done = std::move(w.done), ec, n = ec ? 0 : w.bytes]() mutable {
      std::move(done)(ec, n);
    };
    if (at_once) {
      net::dispatch(socket_.get_executor(), std::move(call));
    } else {
      net::post(socket_.get_executor(), std::move(call));
    }
  }
}

void outbox::stop_writing() {
  own_writes dropped;
  {
    mutex_lock lk(lock_);
    stopped_ = true;
    drop_waiting(dropped);
  }
  report(std::move(dropped), net::error::operation_aborted);
}

void outbox::close(bool abortive) {
  own_writes dropped;
  {
    mutex_lock lk(lock_);
    stopped_ = true;
    boost::system::error_code ignored;
    // An abortive close: the kernel drops the bytes still unsent and resets
    // the connection, instead of holding them for a peer that reads nothing.
    if (abortive) socket_.set_option(net::socket_base::linger(true, 0), ignored);
    // Closing alone leaves a send that waits for the peer's window pending
    // under Wine, and with it the socket and this connection.
    socket_.cancel(ignored);
    socket_.close(ignored);
    drop_waiting(dropped);
  }
  report(std::move(dropped), net::error::operation_aborted);
}

}  // namespace wshost
}  // namespace zelkapp
