#include "wshost/stream/write_queue.h"

#include <algorithm>
#include <utility>

namespace zelkapp {
namespace wshost {

write_queue::push_result write_queue::push(frame text) {
  if (!frames_.empty() && text->size() > max_bytes_ - std::min(bytes_, max_bytes_))
    return push_result::over_limit;
  bytes_ += text->size();
  frames_.push_back(entry{std::move(text), false});
  return push_result::queued;
}

void write_queue::push_own(frame own) { frames_.push_back(entry{std::move(own), true}); }

std::vector<boost::asio::const_buffer> write_queue::take_batch(std::size_t max_bytes) {
  std::size_t total = 0;
  batch_size_ = 0;
  while (batch_size_ < frames_.size() &&
         (batch_size_ == 0 || total + frames_[batch_size_].bytes->size() <= max_bytes)) {
    total += frames_[batch_size_].bytes->size();
    ++batch_size_;
  }
  std::vector<boost::asio::const_buffer> buffers;
  if (batch_size_ <= max_buffers) {
    buffers.reserve(batch_size_);
    for (std::size_t i = 0; i < batch_size_; ++i) {
      buffers.emplace_back(frames_[i].bytes->data(), frames_[i].bytes->size());
    }
    return buffers;
  }
  joined_.clear();
  joined_.reserve(total);
  for (std::size_t i = 0; i < batch_size_; ++i) joined_ += *frames_[i].bytes;
  buffers.emplace_back(joined_.data(), joined_.size());
  return buffers;
}

std::size_t write_queue::batch_written() {
  std::size_t own = 0;
  for (; batch_size_ > 0; --batch_size_) {
    const entry& e = frames_.front();
    if (e.own) {
      ++own;
    } else {
      bytes_ -= e.bytes->size();
    }
    frames_.pop_front();
  }
  joined_.clear();
  return own;
}

std::size_t write_queue::clear() {
  const std::size_t own = static_cast<std::size_t>(
      std::count_if(frames_.begin(), frames_.end(), [](const entry& e) { return e.own; }));
  frames_.clear();
  batch_size_ = 0;
  bytes_ = 0;
  joined_.clear();
  return own;
}

}  // namespace wshost
}  // namespace zelkapp
