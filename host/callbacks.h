// The module's own callback table, which zelkapp_init hands to the host. Each
// callback is a thin boundary: it calls the module's C++ and catches
// everything, so no exception unwinds into the host's frames. The table is a
// constant; the callbacks share the connection registry, which has its lock.
#ifndef ZELKAPP_HOST_CALLBACKS_H_
#define ZELKAPP_HOST_CALLBACKS_H_

#include "host/zelkapp_module.h"

namespace zelkapp {

extern const callback_table module_callbacks;

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_CALLBACKS_H_
