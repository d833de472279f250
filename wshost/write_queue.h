// The messages waiting to be sent on one connection, in order. Only the first
// message pushed into an empty queue starts a write; the write's completion
// pops it and goes on with the next, so frames never mix. The queue is bounded
// by bytes: a push that would take it past the limit is refused, and the
// connection is then closed instead of letting memory grow. A message into an
// empty queue is always taken. Not locked: its connection's strand owns it.
#ifndef ZELKAPP_WSHOST_WRITE_QUEUE_H_
#define ZELKAPP_WSHOST_WRITE_QUEUE_H_

#include <cstddef>
#include <deque>
#include <string>

namespace zelkapp {
namespace wshost {

class write_queue {
 public:
  enum class push_result { start_write, queued, over_limit };

  explicit write_queue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  push_result push(std::string message);
  // The message being written; only while not empty.
  const std::string& front() const { return messages_.front(); }
  // Drops the written message; true when another one is to be written.
  bool pop();
  void clear();
  bool empty() const { return messages_.empty(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::deque<std::string> messages_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_WRITE_QUEUE_H_
