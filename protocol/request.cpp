#include "protocol/request.h"

#include <utility>

#include "bridge/method_invocation.h"
#include "common/json/json_reading.h"
#include "common/json/styled_writer.h"
#include "common/no_destructor.h"
#include "common/text_encoding.h"
#include "protocol/debug_query.h"

namespace zelkapp {

int handle_request(const char* data, int len, websocket_session::session* /*w_session*/,
                   std::string& reply, reply_values* values) {
  const std::string json_str(data, static_cast<size_t>(len));
  Json::Value root;
  if (!parse_json(json_str, root)) return 0;
  answer_parsed_request(root, reply, values, std::string(), func_catalogue);
  return 0;
}

void answer_parsed_request(const Json::Value& root, std::string& reply, reply_values* values,
                           const std::string& set_cookie, const catalogue_map& catalogue) {
  std::string szCmdId = valid_utf8(string_member(root, "call_cmd_id"));
  const std::string szFuncName = string_member(root, "zelk_func_name");
  // Anything but an array of arguments counts as none.
  static const no_destructor<Json::Value> no_arguments(Json::arrayValue);
  static const char param_name[] = "param";
  const Json::Value* param =
      root.isObject() ? root.find(param_name, param_name + sizeof param_name - 1) : nullptr;
  const Json::Value& param_arry = param != nullptr && param->isArray() ? *param : *no_arguments;

  std::string szRet;
  dispatch_call(szFuncName, param_arry, szRet, catalogue);

  // The result is valid UTF-8 already: the component's text is converted from
  // UTF-16, and the diagnostic answers are written from the catalogue.
  if (set_cookie.empty()) {
    reply = write_styled_strings({{"call_cmd_id", szCmdId}, {"retVal", szRet}});
  } else {
    reply = write_styled_strings(
        {{"call_cmd_id", szCmdId}, {"retVal", szRet}, {"set-cookie", set_cookie}});
  }
  if (values != nullptr) {
    values->call_cmd_id = std::move(szCmdId);
    values->ret_val_bytes = szRet.size();
  }
}

void dispatch_call(const std::string& szFuncName, const Json::Value& param_arry, std::string& szRet,
                   const catalogue_map& catalogue) {
  // The diagnostic names are answered here and never reach the component, even
  // when the catalogue holds a method of that name.
  if (debug_query(szFuncName, param_arry, szRet, catalogue) != 0) return;
  call_component_method(szFuncName, param_arry, szRet, catalogue);
}

}  // namespace zelkapp
