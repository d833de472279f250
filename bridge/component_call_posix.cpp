#include "bridge/component_call.h"

namespace zelkapp {

std::string invoke_declared_method(const std::string&, const func_info&, const Json::Value&) {
  return std::string();
}

}  // namespace zelkapp
