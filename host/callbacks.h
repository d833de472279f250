// Job: the module's callback table, which zelkapp_init hands to the host; each
// callback calls the module's C++ and catches everything, so no exception
// unwinds into the host's frames.
// Owner: the module; the table is a constant.
// Threads: any host thread; the callbacks share the connection registry, which
// has its lock.
#ifndef ZELKAPP_HOST_CALLBACKS_H_
#define ZELKAPP_HOST_CALLBACKS_H_

#include "host/zelkapp_module.h"

namespace zelkapp {

extern const callback_table module_callbacks;

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_CALLBACKS_H_
