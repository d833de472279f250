#include "host/masked_text.h"

#include <json/reader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/critical_section_lock.h"
#include "common/json/styled_writer.h"
#include "common/log_safe_text.h"
#include "common/no_destructor.h"
#include "common/thread_annotations.h"

namespace zelkapp {
namespace {

const char* const mask = "\"***\"";

// How much of a long value is shown.
const std::size_t shown_start_bytes = 64;

// Like the classic reader that answers the request, but a key given twice is
// an error: the reader would keep only the last value, and the earlier one
// would otherwise be shown unmasked. A leading byte order mark is an error
// too, as it is for the classic reader: skipped, it would shift every place
// the reader reports by its three bytes, and the masks would miss the ends of
// the values they hide.
const Json::CharReaderBuilder& reader_settings() {
  static const Json::CharReaderBuilder builder = [] {
    Json::CharReaderBuilder b;
    b["collectComments"] = false;
    b["allowComments"] = true;
    b["allowTrailingCommas"] = false;
    b["strictRoot"] = false;
    b["allowDroppedNullPlaceholders"] = false;
    b["allowNumericKeys"] = false;
    b["allowSingleQuotes"] = false;
    b["stackLimit"] = 1000;
    b["failIfExtra"] = false;
    b["rejectDupKeys"] = true;
    b["allowSpecialFloats"] = false;
    b["skipBom"] = false;
    return b;
  }();
  return builder;
}

// Making a reader reads every setting, which takes about as long as reading a
// short message, so readers are kept for later messages. A reader reads one
// message at a time; lock_ guards the idle ones.
class reader_pool {
 public:
  reader_pool() { idle_.reserve(most_idle); }
  reader_pool(const reader_pool&) = delete;
  reader_pool& operator=(const reader_pool&) = delete;

  std::unique_ptr<Json::CharReader> take() ZELK_EXCLUDES(lock_) {
    {
      auto_lock hold(lock_);
      if (!idle_.empty()) {
        std::unique_ptr<Json::CharReader> reader = std::move(idle_.back());
        idle_.pop_back();
        return reader;
      }
    }
    return std::unique_ptr<Json::CharReader>(reader_settings().newCharReader());
  }

  // Never allocates: beyond the reserved places a reader is freed instead.
  void give_back(std::unique_ptr<Json::CharReader> reader) ZELK_EXCLUDES(lock_) {
    auto_lock hold(lock_);
    if (idle_.size() < most_idle) idle_.push_back(std::move(reader));
  }

 private:
  static constexpr std::size_t most_idle = 16;
  critical_section_lock lock_;
  std::vector<std::unique_ptr<Json::CharReader>> idle_ ZELK_GUARDED_BY(lock_);
};

reader_pool& readers() {
  // Never destroyed: a thread of the host may still be reading a message
  // while the process ends.
  static no_destructor<reader_pool> pool;
  return *pool;
}

// A reader of the pool for one scope, given back on every path out of it.
class borrowed_reader {
 public:
  borrowed_reader() : reader_(readers().take()) {}
  ~borrowed_reader() { readers().give_back(std::move(reader_)); }
  borrowed_reader(const borrowed_reader&) = delete;
  borrowed_reader& operator=(const borrowed_reader&) = delete;
  Json::CharReader* operator->() const { return reader_.get(); }

 private:
  std::unique_ptr<Json::CharReader> reader_;
};

// A byte range of the message and the text shown in its place.
struct shown_range {
  std::size_t begin, end;
  std::string text;
  bool operator<(const shown_range& other) const { return begin < other.begin; }
};

std::size_t range_begin(const Json::Value& value) {
  return static_cast<std::size_t>(value.getOffsetStart());
}
std::size_t range_end(const Json::Value& value) {
  return static_cast<std::size_t>(value.getOffsetLimit());
}

void add_range(const Json::Value& value, std::string text, std::vector<shown_range>& ranges) {
  ranges.push_back({range_begin(value), range_end(value), std::move(text)});
}

// The first bytes of the text, never ending inside a UTF-8 sequence.
std::string text_start(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string shortened(const std::string& text) {
  return text_start(text, shown_start_bytes) + "... (" + std::to_string(text.size()) + " bytes)";
}

// A value of the page's own, shown as itself when it is short; a long one as
// a string holding its start and its size: a string's own text, any other
// value's JSON text.
void add_long_value(const Json::Value& value, const std::string& message,
                    std::vector<shown_range>& ranges) {
  const std::size_t begin = range_begin(value), end = range_end(value);
  if (end < begin || end > message.size() || end - begin <= longest_shown_value) return;
  const std::string text = value.isString() ? value.asString() : message.substr(begin, end - begin);
  const std::string shown = shortened(text);
  add_range(value, quote_json_string(shown.data(), shown.data() + shown.size()), ranges);
}

std::string placeholder(std::size_t len) {
  return "[request of " + std::to_string(len) + " bytes not shown]";
}

}  // namespace

bool read_for_masking(const std::string& text, Json::Value& root) {
  try {
    const borrowed_reader reader;
    return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

std::string masked_request_text(const std::string& text, const Json::Value* read_root) {
  const std::size_t len = text.size();
  if (len == 0) return std::string();
  if (read_root == nullptr) return placeholder(len);
  const Json::Value& root = *read_root;

  std::vector<shown_range> ranges;
  if (root.isObject()) {
    for (auto member = root.begin(); member != root.end(); ++member) {
      const char* name_end = nullptr;
      const char* name_begin = member.memberName(&name_end);
      const auto is_named = [&](const char* name) {
        const std::size_t size = std::strlen(name);
        return static_cast<std::size_t>(name_end - name_begin) == size &&
               std::memcmp(name_begin, name, size) == 0;
      };
      if (is_named("cookie")) {
        add_range(*member, mask, ranges);
      } else if (is_named("param") && member->isArray()) {
        for (const Json::Value& element : *member) add_range(element, mask, ranges);
      } else if (is_named("param")) {
        add_range(*member, mask, ranges);
      } else {
        add_long_value(*member, text, ranges);
      }
    }
  }
  std::sort(ranges.begin(), ranges.end());

  // Every piece is escaped as it is appended, the page's own text and the
  // starts of long values alike (those are decoded text).
  std::string shown;
  shown.reserve(len);
  std::size_t at = 0;
  const std::string_view message(text);
  for (const shown_range& r : ranges) {
    if (r.begin < at || r.end > text.size() || r.begin > r.end) return placeholder(len);
    append_log_safe(shown, message.substr(at, r.begin - at));
    append_log_safe(shown, r.text);
    at = r.end;
  }
  append_log_safe(shown, message.substr(at));
  if (shown.size() > longest_shown_request) {
    return text_start(shown, longest_shown_value) + "... (request of " + std::to_string(len) +
           " bytes)";
  }
  return shown;
}

std::string masked_reply_text(const reply_values& values) {
  const std::string& id = values.call_cmd_id;
  const std::string long_id = id.size() > longest_shown_value ? shortened(id) : std::string();
  const std::string size = "*** " + std::to_string(values.ret_val_bytes) + " bytes";
  // The writer escapes every C0 control character of the identifier; its line
  // feeds are the writer's own.
  return log_safe_text(
      write_styled_strings({{"call_cmd_id", long_id.empty() ? id : long_id}, {"retVal", size}}),
      line_feeds::kept);
}

}  // namespace zelkapp
