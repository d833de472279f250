// Job: the texts the soak sends: well-formed requests that pages send, and the malformed and
// random ones, each with the answer the host owes it.
// Owner: none; plain functions and a seeded generator that its user owns.
// Threads: the soak's one client thread; no lock.
#ifndef ZELKAPP_WSHOST_E2E_SOAK_MESSAGES_H_
#define ZELKAPP_WSHOST_E2E_SOAK_MESSAGES_H_

#include <json/value.h>

#include <cstdint>
#include <random>
#include <string>

namespace zelkapp {
namespace e2e {

// A text that does not parse as JSON (jsoncpp's classic reader, the one the module reads requests
// with) is owed an empty message; any other text a reply carrying its own "call_cmd_id" (the empty
// text when it names none).
struct owed_answer {
  bool empty = false;       // the empty message, for a text that does not parse
  std::string call_cmd_id;  // otherwise the reply's "call_cmd_id"
};

owed_answer answer_owed(const std::string& text);

// Empty when reply is the answer owed; otherwise what is wrong with it. root
// receives the reply as JSON (null when it is empty or does not parse).
std::string check_answer(const owed_answer& owed, const std::string& reply, Json::Value& root);

// A request as a page sends it. An empty cookie sends none.
std::string page_request(const std::string& id, const std::string& func, const std::string& params,
                         const std::string& cookie = "");

// The well-formed requests of the pages, in turn: the component's methods
// that change nothing, the diagnostic queries and a method nobody has.
std::string next_page_request(std::uint64_t n, const std::string& id, const std::string& cookie);

// Malformed and random texts, all valid UTF-8 (a WebSocket text message must
// be), none of which fires a key event: cut requests, texts that no JSON
// value begins with, random characters, requests with characters replaced,
// and JSON values of every other shape.
class malformed_source {
 public:
  explicit malformed_source(std::uint32_t seed) : random_(seed) {}
  // The next text; kind names the way it was made.
  std::string next(const char*& kind);

 private:
  std::string random_text(std::size_t max_chars);
  std::string cut_request();
  std::string not_json();
  std::string random_message();
  std::string replaced_request();
  std::string other_shape();
  std::string base_request();

  std::mt19937 random_;
  std::uint64_t made_ = 0;
};

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_SOAK_MESSAGES_H_
