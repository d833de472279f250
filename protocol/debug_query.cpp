#include "protocol/debug_query.h"

#include <utility>

#include "common/json/styled_writer.h"

namespace zelkapp {
namespace {

Json::Value describe(const func_info& info) {
  Json::Value func_obj(Json::objectValue);
  func_obj["clsid"] = Json::Value(info.clsid);
  func_obj["func_name"] = Json::Value(info.func_name);
  Json::Value in_type(Json::arrayValue);
  for (const std::string& type : info.in_type) in_type.append(Json::Value(type));
  func_obj["in_type"] = std::move(in_type);
  func_obj["out_type"] = Json::Value(info.out_type);
  return func_obj;
}

// Leaves szRet as it is when the arguments name no method.
void query_func(const catalogue_map& catalogue, const Json::Value& param_arry, std::string& szRet) {
  if (!param_arry.isArray() || param_arry.empty()) return;
  const Json::Value& first = param_arry[0u];
  if (!first.isString()) return;
  std::string answer;
  const auto func_iter = catalogue.find(first.asString());
  if (func_iter == catalogue.end()) {
    answer = "function not exist";
  } else {
    answer = write_styled(describe(func_iter->second));
  }
  szRet.swap(answer);
}

void query_all_func(const catalogue_map& catalogue, std::string& szRet) {
  Json::Value func_list(Json::arrayValue);
  for (const auto& entry : catalogue) func_list.append(describe(entry.second));
  std::string answer = write_styled(func_list);
  szRet.swap(answer);
}

}  // namespace

int debug_query(const std::string& szFuncName, const Json::Value& param_arry, std::string& szRet,
                const catalogue_map& catalogue) {
  const bool one = szFuncName == "debug_query_func";
  if (!one && szFuncName != "debug_query_all_func") return 0;
  // An answer that cannot be built (memory exhausted) still answers the call;
  // the result text then keeps its value.
  try {
    if (one) {
      query_func(catalogue, param_arry, szRet);
    } else {
      query_all_func(catalogue, szRet);
    }
  } catch (...) {
  }
  return 1;
}

}  // namespace zelkapp
