#include "wshost/write_queue.h"

#include <algorithm>

namespace zelkapp {
namespace wshost {

write_queue::push_result write_queue::push(std::string message) {
  if (!messages_.empty() && message.size() > max_bytes_ - std::min(bytes_, max_bytes_))
    return push_result::over_limit;
  bytes_ += message.size();
  messages_.push_back(std::move(message));
  return messages_.size() == 1 ? push_result::start_write : push_result::queued;
}

bool write_queue::pop() {
  bytes_ -= messages_.front().size();
  messages_.pop_front();
  return !messages_.empty();
}

void write_queue::clear() {
  messages_.clear();
  bytes_ = 0;
}

}  // namespace wshost
}  // namespace zelkapp
