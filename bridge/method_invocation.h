// Job: calls a catalogued method of the certificate component with the
// request's JSON arguments converted to the declared types, and turns its
// result into text.
// Owner: stateless; the catalogue is the caller's.
// Threads: the thread that delivers the message; the catalogue is only read.
#ifndef ZELKAPP_BRIDGE_METHOD_INVOCATION_H_
#define ZELKAPP_BRIDGE_METHOD_INVOCATION_H_

#include <json/value.h>

#include <string>

#include "bridge/func_catalogue.h"

namespace zelkapp {

// Looks name up in catalogue and, when params holds the declared arguments,
// calls the method; result is the empty text for every failure, and for the
// methods that only start-up may call.
void call_component_method(const std::string& name, const Json::Value& params, std::string& result,
                           const catalogue_map& catalogue = func_catalogue);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_METHOD_INVOCATION_H_
