// The request envelope {"call_cmd_id", "zelk_func_name", "param"} and its reply
// {"call_cmd_id", "retVal"}: one message's bytes in, the UTF-8 reply text out.
// Nothing is kept between calls; the only shared state reached from here is
// the catalogue, which is read-only once start-up is over.
#ifndef ZELKAPP_PROTOCOL_REQUEST_H_
#define ZELKAPP_PROTOCOL_REQUEST_H_

#include <json/value.h>

#include <string>

namespace websocket_session {
class session;
}

namespace zelkapp {

// Replaces reply with the UTF-8 styled reply when the message parses; leaves it
// untouched otherwise. The session is the message's and is not used. Returns 0.
int handle_request(const char* data, int len, websocket_session::session* w_session,
                   std::string& reply);

// Answers a method name with its arguments into szRet: the diagnostic queries
// first, then the component.
void dispatch_call(std::string szFuncName, Json::Value param_arry, std::string& szRet);

}  // namespace zelkapp

#endif  // ZELKAPP_PROTOCOL_REQUEST_H_
