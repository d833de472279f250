#include "wshost/e2e/soak_messages.h"

#include <json/reader.h>
#include <json/value.h>

#include <array>
#include <memory>
#include <utility>

#include "common/text_encoding.h"

namespace zelkapp {
namespace e2e {

namespace {

struct page_call {
  const char* func;
  const char* params;  // null: no "param" member
};

// Nothing here changes the component's state, and nothing fires a key event.
const std::array<page_call, 6> page_calls = {{
    {"SOF_GetVersion", "[]"},
    {"SOF_GetPinRetryCount", "[\"DEMO0001\"]"},
    {"SOF_GetUserList", "[]"},
    {"debug_query_func", "[\"SOF_SignData\"]"},
    {"debug_query_all_func", nullptr},
    {"SOF_NoSuchMethod", "[1,\"two\",[3]]"},
}};

// JSON values of every shape besides a plain request; "@" stands for the
// message's own identifier. The two start-up methods must be answered like
// missing ones: were the first called, the component would stop reporting
// key events, which the soak would see.
const std::array<const char*, 27> other_shapes = {{
    "[]",
    "[1,2,3]",
    "42",
    "-0.5e3",
    "\"a string\"",
    "null",
    "true",
    "{}",
    "{\"call_cmd_id\":7,\"zelk_func_name\":\"SOF_GetVersion\",\"param\":[]}",
    "{\"call_cmd_id\":\"@\",\"param\":\"not an array\"}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":7,\"param\":{}}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_ListenUKey\",\"param\":[0]}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_EnableLoginWindow\",\"param\":[1]}",
    "/* a comment */ {\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_GetVersion\"} // and another",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_GetPinRetryCount\",\"param\":[1.5]}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_GetPinRetryCount\",\"param\":[null]}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_GetPinRetryCount\",\"param\":[{}]}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_GetPinRetryCount\",\"param\":[[true]]}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_GetPinRetryCount\",\"param\":[\"a\",\"b\","
    "\"c\"]}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_SetSignMethod\",\"param\":[\"x\"]}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"debug_query_func\",\"param\":[7]}",
    "{\"call_cmd_id\":\"@\",\"zelk_func_name\":\"debug_query_func\"}",
    "{\"call_cmd_id\":\"@\",\"cookie\":\"websocketsession=; =;;websocketsession=x=y\"}",
    "{\"call_cmd_id\":\"@\",\"cookie\":7,\"zelk_func_name\":\"SOF_GetVersion\"}",
    "{\"call_cmd_id\":\"\\u00e9\\u4e2d\\ud83d\\ude00@\",\"zelk_func_name\":\"x\"}",
    "{\"call_cmd_id\":\"a\",\"call_cmd_id\":\"@\",\"zelk_func_name\":\"SOF_GetVersion\"}",
    "{\"zelk_func_name\":\"SOF_GetVersion\",\"param\":[],\"call_cmd_id\":\"@\"} trailing words",
}};

// What a cut or replaced character may become: JSON's own punctuation and
// words, never a backslash (an escape could name half a surrogate pair, whose
// replacement the client would then have to predict).
const char replacement_chars[] = "{}[]\":,0123456789 \t\ntrueflsn-.eE/*";

std::string with_id(const char* shape, const std::string& id) {
  std::string text = shape;
  for (std::string::size_type at = text.find('@'); at != std::string::npos;
       at = text.find('@', at + id.size())) {
    text.replace(at, 1, id);
  }
  return text;
}

}  // namespace

owed_answer answer_owed(const std::string& text) {
  owed_answer owed;
  Json::Value root;
  bool parsed = false;
  try {
    Json::Reader reader;
    parsed = reader.parse(text.data(), text.data() + text.size(), root, true);
  } catch (const Json::Exception&) {
    parsed = false;  // nested too deep
  }
  if (!parsed) {
    owed.empty = true;
    return owed;
  }
  if (root.isObject()) {
    const Json::Value& id = root.get("call_cmd_id", "");
    if (id.isString()) owed.call_cmd_id = id.asString();
  }
  return owed;
}

std::string check_answer(const owed_answer& owed, const std::string& reply, Json::Value& root) {
  root = Json::Value();
  if (owed.empty) {
    return reply.empty() ? std::string() : "a text that does not parse was answered with " + reply;
  }
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors) ||
      !root.isObject()) {
    return "the reply for \"" + owed.call_cmd_id + "\" is no JSON object: " + reply;
  }
  if (!root["call_cmd_id"].isString() || root["call_cmd_id"].asString() != owed.call_cmd_id) {
    return "the reply for \"" + owed.call_cmd_id + "\" carries another call_cmd_id: " + reply;
  }
  if (!root["retVal"].isString()) return "a reply without a text retVal: " + reply;
  return std::string();
}

std::string page_request(const std::string& id, const std::string& func, const std::string& params,
                         const std::string& cookie) {
  std::string m = "{\"call_cmd_id\":\"" + id + "\",\"zelk_func_name\":\"" + func + "\"";
  if (!params.empty()) m += ",\"param\":" + params;
  if (!cookie.empty()) m += ",\"cookie\":\"" + cookie + "\"";
  return m + "}";
}

std::string next_page_request(std::uint64_t n, const std::string& id, const std::string& cookie) {
  const page_call& call = page_calls[n % page_calls.size()];
  return page_request(id, call.func, call.params != nullptr ? call.params : "", cookie);
}

std::string malformed_source::next(const char*& kind) {
  using maker = std::string (malformed_source::*)();
  struct way {
    const char* kind;
    maker make;
  };
  static const std::array<way, 5> ways = {{
      {"cut request", &malformed_source::cut_request},
      {"not JSON", &malformed_source::not_json},
      {"random text", &malformed_source::random_message},
      {"replaced characters", &malformed_source::replaced_request},
      {"other shape", &malformed_source::other_shape},
  }};
  const way& w = ways[random_() % ways.size()];
  kind = w.kind;
  ++made_;
  return (this->*w.make)();
}

std::string malformed_source::random_text(std::size_t max_chars) {
  const std::size_t n = random_() % (max_chars + 1);
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned pick = random_() % 100;
    char32_t c;
    if (pick < 70) {
      c = 0x20 + random_() % 0x5F;  // printable ASCII
    } else if (pick < 75) {
      c = random_() % 0x20;  // control characters
    } else if (pick < 90) {
      c = 0xA0 + random_() % (0x800 - 0xA0);
    } else if (pick < 98) {
      c = 0x800 + random_() % (0xD800 - 0x800);
    } else {
      c = 0x10000 + random_() % 0x100000;
    }
    if (c == '\\') c = '/';
    append_utf8(out, c);
  }
  return out;
}

std::string malformed_source::random_message() { return random_text(200); }

std::string malformed_source::base_request() {
  const std::string id = "m" + std::to_string(made_);
  const std::string cookie = random_() % 2 ? "websocketsession=" + std::to_string(random_()) : "";
  return next_page_request(random_(), id, cookie);
}

std::string malformed_source::cut_request() {
  const std::string full = base_request();
  return full.substr(0, random_() % full.size());
}

std::string malformed_source::not_json() {
  // No JSON value, and no comment, begins with one of these.
  static const char starters[] = "#@!%&*=?<>|^~`;)]}:,";
  std::string text(1, starters[random_() % (sizeof starters - 1)]);
  return text + random_text(120);
}

std::string malformed_source::replaced_request() {
  std::string text = base_request();
  const int replacements = 1 + static_cast<int>(random_() % 3);
  for (int i = 0; i < replacements; ++i) {
    text[random_() % text.size()] = replacement_chars[random_() % (sizeof replacement_chars - 1)];
  }
  return text;
}

std::string malformed_source::other_shape() {
  const std::string id = "m" + std::to_string(made_);
  const unsigned pick = random_() % (other_shapes.size() + 4);
  if (pick < other_shapes.size()) return with_id(other_shapes[pick], id);
  switch (pick - other_shapes.size()) {
    case 0:  // nested deeply, but within the reader's limit
      return "{\"call_cmd_id\":\"" + id + "\",\"param\":" + std::string(200, '[') +
             std::string(200, ']') + "}";
    case 1:  // past the reader's limit of 1000 levels
      return std::string(1100, '[') + std::string(1100, ']');
    case 2:  // a long identifier
      return page_request(id + std::string(5000, 'i'), "SOF_GetVersion", "[]");
    default:  // a large argument
      return page_request(id, "debug_query_func", "[\"" + std::string(200000, 'a') + "\"]");
  }
}

}  // namespace e2e
}  // namespace zelkapp
