/*
 * Cuts a stream of bytes into lines and queues them under a byte limit, dropping the oldest to
 * admit the newest. Text collects in unfinished_ until a newline, the length limit or finish()
 * ends it, then goes through add_unfinished() to add(). take() empties the queue but leaves
 * unfinished_ and the drop count alone.
 */
#include "wshost/log/line_buffer.h"

#include <algorithm>
#include <utility>

namespace zelkapp {
namespace wshost {

line_buffer::line_buffer(std::size_t capacity, std::size_t longest_line)
    : capacity_(capacity),
      longest_line_(std::min(std::max<std::size_t>(longest_line, 1), capacity)) {}

void line_buffer::append(std::string_view bytes, std::string_view head) {
  while (!bytes.empty()) {
    const std::string_view::size_type end = bytes.find('\n');
    const std::size_t room = longest_line_ - unfinished_.size();
    // The newline counts towards the length: with longest_line_ 4, "abc\n" has end 3 and stays
    // whole, while "abcd\n" becomes "abcd" and "\n".
    if (end != std::string_view::npos && end < room) {
      unfinished_.append(bytes.substr(0, end + 1));
      bytes.remove_prefix(end + 1);
      add_unfinished(head);
    } else if (bytes.size() < room) {
      unfinished_.append(bytes);
      return;
    } else {
      unfinished_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
      add_unfinished(head);
    }
  }
}

void line_buffer::finish(std::string_view head) {
  if (unfinished_.empty()) return;
  add_unfinished(head);
}

std::vector<std::string> line_buffer::take() {
  std::vector<std::string> lines(std::make_move_iterator(lines_.begin()),
                                 std::make_move_iterator(lines_.end()));
  lines_.clear();
  bytes_ = 0;
  return lines;
}

void line_buffer::add_unfinished(std::string_view head) {
  if (head.empty()) {
    add(std::move(unfinished_));
  } else {
    add(std::string(head) + unfinished_);
  }
  // After the move above the string's value is unspecified, so it is cleared before the next line
  // starts.
  unfinished_.clear();
}

void line_buffer::add(std::string line) {
  while (!lines_.empty() && bytes_ + line.size() > capacity_) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
    ++dropped_;
  }
  bytes_ += line.size();
  lines_.push_back(std::move(line));
}

}  // namespace wshost
}  // namespace zelkapp
