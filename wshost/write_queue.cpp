#include "wshost/write_queue.h"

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

std::vector<boost::asio::const_buffer> write_queue::take_batch(std::size_t max_frames) {
  std::vector<boost::asio::const_buffer> buffers;
  batch_size_ = std::min(frames_.size(), max_frames);
  buffers.reserve(batch_size_);
  for (std::size_t i = 0; i < batch_size_; ++i) {
    buffers.emplace_back(frames_[i].bytes->data(), frames_[i].bytes->size());
  }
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
  return own;
}

std::size_t write_queue::clear() {
  const std::size_t own = static_cast<std::size_t>(
      std::count_if(frames_.begin(), frames_.end(), [](const entry& e) { return e.own; }));
  frames_.clear();
  batch_size_ = 0;
  bytes_ = 0;
  return own;
}

}  // namespace wshost
}  // namespace zelkapp
