// Job: one method call through IDispatch, by name, for requests and start-up.
// Owner: stateless.
// Threads: object is called on the calling thread, and must be usable there:
// the component cache hands out either an object whose class accepts calls
// from any thread or a proxy unmarshalled for the calling thread
// (component_objects.h). No lock.
#ifndef ZELKAPP_BRIDGE_INVOKE_BY_NAME_H_
#define ZELKAPP_BRIDGE_INVOKE_BY_NAME_H_

#include <windows.h>

#include <oaidl.h>

#include "common/text_encoding.h"

namespace zelkapp {

// Looks the name's identifier up, then invokes the method with the count
// positional arguments in args (stored last-first, as IDispatch takes them).
// The look-up's result when it fails, otherwise Invoke's.
HRESULT invoke_by_name(IDispatch* object, const wide_string& name, VARIANT* args, UINT count,
                       VARIANT* result);

}  // namespace zelkapp

#endif  // ZELKAPP_BRIDGE_INVOKE_BY_NAME_H_
