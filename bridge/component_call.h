// Job: the part of a method call that needs the component: the object for the
// entry's class, the VARIANT arguments, the call and its result as text.
// Owner: stateless.
// Threads: the calling thread (component_objects.h says where objects live).
#ifndef ZELKAPP_BRIDGE_COMPONENT_CALL_H_
#define ZELKAPP_BRIDGE_COMPONENT_CALL_H_

#include <json/value.h>

#include <string>

#include "bridge/func_catalogue.h"

#ifdef _WIN32
#include <windows.h>

#include <oaidl.h>
#endif

namespace zelkapp {

// params holds at least as many elements as the entry declares arguments.
// Where there is no COM (the portable build) no object can be created, which
// is answered like a failed creation: the empty result.
std::string invoke_declared_method(const std::string& name, const func_info& info,
                                   const Json::Value& params);

#ifdef _WIN32
// The result as text: "true"/"false" for "VARIANT_BOOL", otherwise the value
// changed to a string; the empty text when it cannot be.
std::string variant_to_text(VARIANT com_ret, const std::string& out_type);
#endif

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_COMPONENT_CALL_H_
