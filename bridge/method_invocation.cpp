#include "bridge/method_invocation.h"

#include "bridge/component_call.h"
#include "bridge/start_up_methods.h"

namespace zelkapp {

void call_component_method(const std::string& name, const Json::Value& params, std::string& result,
                           const catalogue_map& catalogue) {
  result.clear();
  // Answered like a method the catalogue lacks: the component is not reached.
  if (is_start_up_method(name)) return;
  const auto func_iter = catalogue.find(name);
  if (func_iter == catalogue.end()) return;
  const func_info& info = func_iter->second;
  if (!params.isArray() || params.size() < info.in_type.size()) return;
  result = invoke_declared_method(name, info, params);
}

}  // namespace zelkapp
