// Job: the stream layer under a server connection's websocket::stream that guards Beast's close
// codes and refuses frame headers whose length cannot be served.
// Owner: its websocket::stream.
// Threads: that stream's executor only; no lock.
#ifndef ZELKAPP_WSHOST_STREAM_CLOSE_CODE_GUARD_H_
#define ZELKAPP_WSHOST_STREAM_CLOSE_CODE_GUARD_H_

#include <algorithm>
#include <boost/asio/compose.hpp>
#include <boost/asio/coroutine.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "wshost/stream/client_frame_tracker.h"

namespace zelkapp {
namespace wshost {

// Hands the client's bytes up as they come, first those read before the
// upgrade (which came with the request's header), and passes them all through
// a client_frame_tracker, holding back a frame header until it is whole, so
// that Beast answers a close code that may not be sent with 1002 instead of
// echoing it. Writes go straight to the next layer. Accepting must be given
// the request already read (async_accept(req)): from the first byte on, this
// layer takes what it reads for frames.
//
// A header the tracker refuses (a message over max_message, a length with its
// top bit) reaches Beast as a close frame from the client with the code to
// answer (1009, 1002), which Beast echoes at once and then ends the
// connection; nothing the client sends after that header is handed on.
// refused() tells the connection why.
template <class NextLayer>
class close_code_guard {
 public:
  using next_layer_type = NextLayer;
  using executor_type = typename NextLayer::executor_type;

  // early: the client's bytes already read past the upgrade request;
  // max_message: the most payload bytes one message may have.
  explicit close_code_guard(NextLayer&& next, std::string_view early = {},
                            std::uint64_t max_message = client_frame_tracker::no_limit)
      : next_(std::move(next)), tracker_(max_message) {
    in_.commit(boost::asio::buffer_copy(in_.prepare(early.size()),
                                        boost::asio::buffer(early.data(), early.size())));
    settle();
  }

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }
  // The code a refused frame header is answered with (1009, 1002), else 0.
  std::uint16_t refused() const { return tracker_.refused(); }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return boost::asio::async_compose<ReadToken, void(boost::beast::error_code, std::size_t)>(
        read_op<MutableBufferSequence>{{}, *this, buffers}, token, next_);
  }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return next_.async_write_some(buffers, std::forward<WriteToken>(token));
  }

 private:
  // More than one read's worth is never needed: Beast reads again.
  static constexpr std::size_t max_read = 16 * 1024;

  template <class MutableBufferSequence>
  struct read_op : boost::asio::coroutine {
    close_code_guard& guard;
    MutableBufferSequence buffers;
    bool waited = false;

    template <class Self>
    void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
      const std::size_t wanted = boost::beast::buffer_bytes(buffers);
      BOOST_ASIO_CORO_REENTER(*this) {
        while (guard.settled_ == 0 && wanted > 0) {
          waited = true;
          BOOST_ASIO_CORO_YIELD guard.next_.async_read_some(
              guard.in_.prepare(std::min(wanted, max_read)), std::move(self));
          if (ec) return self.complete(ec, 0);
          guard.in_.commit(n);
          guard.settle();
        }
        if (!waited) {
          // Bytes in hand: still never complete inside the initiating call.
          BOOST_ASIO_CORO_YIELD boost::asio::post(std::move(self));
        }
        self.complete({}, guard.hand_on(buffers));
      }
    }
  };

  void settle() {
    if (tracker_.refused() != 0) return keep_settled({});
    auto data = in_.data();
    settled_ += tracker_.settle(static_cast<unsigned char*>(data.data()) + settled_,
                                data.size() - settled_);
    if (tracker_.refused() != 0) keep_settled(close_frame(tracker_.refused()));
  }

  // A masked client close frame (key 0) with this code.
  static std::string close_frame(std::uint16_t code) {
    return {
        '\x88', '\x82', 0, 0, 0, 0, static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  }

  // Drops the bytes not settled and settles then.
  void keep_settled(std::string_view then) {
    std::string kept(static_cast<const char*>(in_.data().data()), settled_);
    kept += then;
    in_.clear();
    in_.commit(boost::asio::buffer_copy(in_.prepare(kept.size()), boost::asio::buffer(kept)));
    settled_ = kept.size();
  }

  template <class MutableBufferSequence>
  std::size_t hand_on(const MutableBufferSequence& buffers) {
    const std::size_t n = boost::asio::buffer_copy(buffers, in_.data(), settled_);
    in_.consume(n);
    settled_ -= n;
    return n;
  }

  NextLayer next_;
  client_frame_tracker tracker_;
  boost::beast::flat_buffer in_;  // read and not yet handed on
  std::size_t settled_ = 0;       // the first bytes of in_, ready to hand on
};

// The closing handshake's end belongs to the next layer.
template <class NextLayer>
void teardown(boost::beast::role_type role, close_code_guard<NextLayer>& stream,
              boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type role, close_code_guard<NextLayer>& stream,
                    TeardownHandler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_STREAM_CLOSE_CODE_GUARD_H_
