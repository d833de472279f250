// Job: the frames waiting to be sent on one connection, in order, and the batch being written.
// Owner: the connection's outbox.
// Threads: not locked; the outbox's lock guards it.
#ifndef ZELKAPP_WSHOST_STREAM_WRITE_QUEUE_H_
#define ZELKAPP_WSHOST_STREAM_WRITE_QUEUE_H_

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

// Frames are shared and never changed, so one notice can wait in many queues.
class write_queue {
 public:
  using frame = std::shared_ptr<const std::string>;
  enum class push_result { queued, over_limit };

  explicit write_queue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // A text frame. The text frames are bounded by bytes (those waiting and
  // those being written): one that would take them past the limit is
  // refused, and the connection is then closed instead of letting memory
  // grow; a frame into an empty queue is always taken.
  push_result push(frame text);
  // One of the stream's own frames (the handshake's answer, pongs, the close
  // frame): always taken.
  void push_own(frame own);
  // The most buffers a batch is handed to the socket in; more frames are
  // copied into one.
  static constexpr std::size_t max_buffers = 16;

  // Moves the waiting frames into the batch being written, as many as fit in
  // max_bytes but at least one, and returns their bytes, valid until the
  // batch is dropped; only while no batch is being written, so frames never
  // mix. A batch of more than max_buffers frames is copied into one buffer: a
  // socket write takes a few buffers at once (64 on Windows), and a burst of
  // small notices should leave in one write, not one per few dozen.
  std::vector<boost::asio::const_buffer> take_batch(std::size_t max_bytes);
  // Drops the batch written; how many of the stream's own frames it held.
  std::size_t batch_written();
  // Drops every frame, the batch too; how many of the stream's own frames
  // were among them.
  std::size_t clear();

  bool writing() const { return batch_size_ > 0; }
  // Frames not yet in a batch.
  bool waiting() const { return frames_.size() > batch_size_; }
  bool empty() const { return frames_.empty(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct entry {
    frame bytes;
    bool own;
  };

  std::size_t max_bytes_;
  std::size_t bytes_ = 0;  // of the text frames
  std::deque<entry> frames_;
  std::size_t batch_size_ = 0;  // the first frames, being written
  std::string joined_;          // their bytes, when copied into one buffer
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_STREAM_WRITE_QUEUE_H_
