// Calls a catalogued method of the certificate component with the request's
// JSON arguments converted to the declared types, and turns its result into
// text. Every failure gives the empty result, and so do the methods that only
// start-up may call.
#ifndef ZELKAPP_BRIDGE_METHOD_INVOCATION_H_
#define ZELKAPP_BRIDGE_METHOD_INVOCATION_H_

#include <json/value.h>

#include <string>

#include "bridge/func_catalogue.h"

namespace zelkapp {

// Looks name up in catalogue and, when params holds the declared arguments,
// calls the method; result is the empty text for every failure.
void call_component_method(const std::string& name, const Json::Value& params, std::string& result,
                           const catalogue_map& catalogue = func_catalogue);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_METHOD_INVOCATION_H_
