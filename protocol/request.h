// Job: the request envelope {"call_cmd_id", "zelk_func_name", "param"} and its
// reply {"call_cmd_id", "retVal"}: one message's UTF-8 bytes in, the UTF-8
// reply text out.
// Owner: nothing is kept between calls.
// Threads: any; the catalogue is read-only once start-up is over, and the
// component objects guard themselves.
#ifndef ZELKAPP_PROTOCOL_REQUEST_H_
#define ZELKAPP_PROTOCOL_REQUEST_H_

#include <json/value.h>

#include <cstddef>
#include <string>

#include "bridge/func_catalogue.h"

namespace websocket_session {
class session;
}

namespace zelkapp {

// The two values of a reply, for those who show it: the identifier as it
// stands in the reply, and the size of the result text.
struct reply_values {
  std::string call_cmd_id;
  std::size_t ret_val_bytes = 0;
};

// Requests are read as the UTF-8 they are, so strings reach the component as
// the page sent them. Replaces reply with the UTF-8 styled reply when the
// message parses; leaves it
// untouched otherwise. The reply is valid UTF-8 whatever the message holds: a
// malformed sequence in the identifier is echoed as U+FFFD. The session is the
// message's and is not used. values, when given, receives the reply's values.
// Returns 0.
int handle_request(const char* data, int len, websocket_session::session* w_session,
                   std::string& reply, reply_values* values = nullptr);

// The reply to a message that parsed (as parse_json reads it) into root, as
// handle_request gives it for the message's text; a set_cookie that is not
// empty is written as the reply's member "set-cookie".
void answer_parsed_request(const Json::Value& root, std::string& reply, reply_values* values,
                           const std::string& set_cookie, const catalogue_map& catalogue);

// Answers a method name with its arguments into szRet: the diagnostic queries
// first, then the component, both from catalogue.
void dispatch_call(const std::string& szFuncName, const Json::Value& param_arry, std::string& szRet,
                   const catalogue_map& catalogue = func_catalogue);

}  // namespace zelkapp

#endif  // ZELKAPP_PROTOCOL_REQUEST_H_
