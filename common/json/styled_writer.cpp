/*
 * Turns a Json::Value tree into indented text in one recursive walk, and writes flat objects of
 * strings straight from pairs of name and text. The walk appends to one document string, except
 * while an array's one-line form is measured: then each scalar or empty container goes to a list
 * of child texts, which the array writer joins on one line or puts one per line. Both ways share
 * one quoting routine, so a string looks the same in either. A writer object serves a single call,
 * as its document is moved out at the end.
 */
#include "common/json/styled_writer.h"

#include <json/writer.h>

#include <cstring>
#include <vector>

namespace zelkapp {
namespace {

// The longest one-line array has 73 characters; the indentation and a member's name before it are
// not counted.
const unsigned right_margin = 74;
// Closing a container takes three characters off indent_, so this length and those two resize
// calls must change together.
const char* const indent_unit = "   ";

// The two-character escape of a byte (\" \\ \b \f \n \r \t), or null for every
// other byte.
const char* short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

// Appends the quoted, escaped form of the bytes to out; runs of bytes that
// stand as themselves are copied at once.
void append_quoted(std::string& out, const char* begin, const char* end) {
  static const char hex[] = "0123456789ABCDEF";
  out += '"';
  const char* run = begin;
  for (const char* p = begin; p != end; ++p) {
    // Unsigned, as a plain char may be signed: 0xE9 would then be negative, count as below 0x20
    // and be escaped instead of copied.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For the bytes a, line feed, b this copies a, the next line moves run past the line feed, and
    // the append after the loop copies b.
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    if (const char* escape = short_escape(c)) {
      out += escape;
    } else {
      // Only bytes below 0x20 without a short escape get here, so the first two digits are 00;
      // 0x1F adds 1 and F.
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

class styled_text {
 public:
  std::string write(const Json::Value& root) {
    write_value(root);
    document_ += '\n';
    return std::move(document_);
  }

 private:
  void write_value(const Json::Value& value) {
    switch (value.type()) {
      case Json::nullValue:
        push_value("null");
        break;
      case Json::intValue:
        push_value(Json::valueToString(value.asLargestInt()));
        break;
      case Json::uintValue:
        push_value(Json::valueToString(value.asLargestUInt()));
        break;
      case Json::realValue:
        push_value(Json::valueToString(value.asDouble()));
        break;
      case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // A text is pushed even when getString gives none, so child_values_ still gets one entry
        // for each element.
        push_value(value.getString(&begin, &end) ? quote_json_string(begin, end) : std::string());
        break;
      }
      case Json::booleanValue:
        push_value(value.asBool() ? "true" : "false");
        break;
      case Json::arrayValue:
        write_array(value);
        break;
      case Json::objectValue:
        write_object(value);
        break;
    }
  }

  void write_object(const Json::Value& value) {
    const Json::Value::Members members = value.getMemberNames();
    if (members.empty()) {
      push_value("{}");
      return;
    }
    write_with_indent("{");
    indent_ += indent_unit;
    for (size_t i = 0; i < members.size(); ++i) {
      const std::string& name = members[i];
      write_with_indent(quote_json_string(name.data(), name.data() + name.size()));
      document_ += " : ";
      write_value(value[name]);
      if (i + 1 < members.size()) document_ += ',';
    }
    indent_.resize(indent_.size() - 3);
    write_with_indent("}");
  }

  void write_array(const Json::Value& value) {
    const unsigned size = value.size();
    if (size == 0) {
      push_value("[]");
      return;
    }
    if (!is_multiline_array(value)) {
      document_ += "[ ";
      for (unsigned i = 0; i < size; ++i) {
        if (i > 0) document_ += ", ";
        document_ += child_values_[i];
      }
      document_ += " ]";
      return;
    }
    write_with_indent("[");
    indent_ += indent_unit;
    // Read before the loop, because a nested array met in write_value clears and refills
    // child_values_. The list holds texts here only when the width alone split the array.
    const bool has_child_values = !child_values_.empty();
    for (unsigned i = 0; i < size; ++i) {
      if (has_child_values) {
        write_with_indent(child_values_[i]);
      } else {
        write_indent();
        // The indent just written ends in a space, so the opening bracket of a nested container
        // stays on this line.
        write_value(value[i]);
      }
      if (i + 1 < size) document_ += ',';
    }
    indent_.resize(indent_.size() - 3);
    write_with_indent("]");
  }

  // An array stays on one line when it is short, holds no non-empty container
  // and its one-line form stays below the right margin.
  bool is_multiline_array(const Json::Value& value) {
    const unsigned size = value.size();
    // 25 elements give 75 and split the array unmeasured; 24 give 72 and go on to the width test.
    bool multiline = size * 3 >= right_margin;
    child_values_.clear();
    for (unsigned i = 0; i < size && !multiline; ++i) {
      const Json::Value& child = value[i];
      multiline = (child.isArray() || child.isObject()) && !child.empty();
    }
    if (!multiline) {
      child_values_.reserve(size);
      // Only scalars and empty containers are left, and each pushes exactly one text without
      // clearing the list, so child_values_[i] belongs to element i.
      adding_child_values_ = true;
      // 4 for the brackets with their inner spaces, 2 for each comma and space: [1,2,3] comes to 4
      // + 4 + 3 = 11. write_array has already dealt with the empty array, so size - 1 cannot wrap.
      unsigned line_length = 4 + (size - 1) * 2;
      for (unsigned i = 0; i < size; ++i) {
        write_value(value[i]);
        line_length += static_cast<unsigned>(child_values_[i].size());
      }
      adding_child_values_ = false;
      multiline = line_length >= right_margin;
    }
    return multiline;
  }

  void push_value(const std::string& text) {
    if (adding_child_values_) {
      child_values_.push_back(text);
    } else {
      document_ += text;
    }
  }

  void write_indent() {
    if (!document_.empty()) {
      const char last = document_.back();
      if (last == ' ') return;  // a member's value continues its line
      if (last != '\n') document_ += '\n';
    }
    document_ += indent_;
  }

  void write_with_indent(const std::string& text) {
    write_indent();
    document_ += text;
  }

  std::string document_;
  std::string indent_;
  std::vector<std::string> child_values_;
  bool adding_child_values_ = false;
};

}  // namespace

std::string quote_json_string(const char* begin, const char* end) {
  std::string out;
  out.reserve(static_cast<size_t>(end - begin) + 2);
  append_quoted(out, begin, end);
  return out;
}

std::string write_styled(const Json::Value& root) { return styled_text().write(root); }

std::string write_styled_strings(std::initializer_list<text_member> members) {
  return write_styled_strings(members.begin(), members.size());
}

// Members are written in the order given, without sorting; the text equals write_styled's only
// when the caller keeps the byte order.
std::string write_styled_strings(const text_member* members, std::size_t count) {
  // The code below would put the two braces on separate lines, unlike write_styled's empty object.
  if (count == 0) return "{}\n";
  std::size_t size = 4;
  for (std::size_t i = 0; i < count; ++i) {
    // Unescaped, a member takes 12 bytes beside its name and value, the first one 11. One member
    // retVal with the value x reserves 23 bytes and fills 22; escapes can make out grow further.
    size += std::strlen(members[i].name) + members[i].value.size() + 12;
  }
  std::string out;
  out.reserve(size);
  out += '{';
  for (std::size_t i = 0; i < count; ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += indent_unit;
    const char* name = members[i].name;
    append_quoted(out, name, name + std::strlen(name));
    out += " : ";
    const std::string& value = members[i].value;
    append_quoted(out, value.data(), value.data() + value.size());
  }
  out += "\n}\n";
  return out;
}

}  // namespace zelkapp
