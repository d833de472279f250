#include "bridge/method_invocation.h"

#include "bridge/func_catalogue.h"

namespace zelkapp {

void call_component_method(std::string name, Json::Value /*params*/, std::string& result) {
  result.clear();
  const auto func_iter = func_catalogue.find(name);
  if (func_iter == func_catalogue.end()) return;
  // Methods are called through the component's dispatch interface; until that
  // bridge is built no catalogued method can be reached, which is the answer
  // the module gives when the component cannot be created.
}

}  // namespace zelkapp
