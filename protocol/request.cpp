#include "protocol/request.h"

#include "bridge/method_invocation.h"
#include "common/json_reading.h"
#include "common/styled_writer.h"
#include "common/text_encoding.h"
#include "protocol/debug_query.h"

namespace zelkapp {

int handle_request(const char* data, int len, websocket_session::session* /*w_session*/,
                   std::string& reply, reply_values* values) {
  const std::string json_str(data, static_cast<size_t>(len));
  Json::Value root;
  if (!parse_json(json_str, root)) return 0;
  answer_request(root, reply, values, std::string());
  return 0;
}

void answer_request(const Json::Value& root, std::string& reply, reply_values* values,
                    const std::string& set_cookie) {
  const std::string szCmdId = valid_utf8(string_member(root, "call_cmd_id"));
  const std::string szFuncName = string_member(root, "zelk_func_name");
  Json::Value param_arry(Json::arrayValue);
  if (root.isObject()) {
    const Json::Value& param = root.get("param", "");
    if (param.isArray()) param_arry = param;
  }

  std::string szRet;
  dispatch_call(szFuncName, param_arry, szRet);

  Json::Value json_obj(Json::objectValue);
  json_obj["call_cmd_id"] = Json::Value(szCmdId);
  json_obj["retVal"] = Json::Value(szRet);
  if (!set_cookie.empty()) json_obj["set-cookie"] = Json::Value(set_cookie);
  // The result is valid UTF-8 already: the component's text is converted from
  // UTF-16, and the diagnostic answers are written from the catalogue.
  reply = write_styled(json_obj);
  if (values != nullptr) {
    values->call_cmd_id = szCmdId;
    values->ret_val_bytes = szRet.size();
  }
}

void dispatch_call(std::string szFuncName, Json::Value param_arry, std::string& szRet) {
  // The diagnostic names are answered here and never reach the component, even
  // when the catalogue holds a method of that name.
  if (debug_query(szFuncName, param_arry, szRet) != 0) return;
  call_component_method(std::move(szFuncName), std::move(param_arry), szRet);
}

}  // namespace zelkapp
