// Job: the open connections that receive the device-change notices, and the
// key-event function the component calls.
// Owner: the list holds the host's records without owning them.
// Threads: any; connections_lock guards the list, and every operation here
// takes it for its whole run: a notice reaches every connection under one hold.
#ifndef ZELKAPP_HOST_CONNECTION_REGISTRY_H_
#define ZELKAPP_HOST_CONNECTION_REGISTRY_H_

#include <cstddef>

#include "host/zelkapp_module.h"

namespace zelkapp {

// Appends conn (a null one is ignored); the list keeps the order of opening.
void add_connection(const WebSocketServer* conn);
// Returns the number of connections still open.
std::size_t remove_connection(const WebSocketServer* conn);

// Called by the component on a thread of its own: type 1 a key inserted, 2 a
// key removed, anything else an unknown change. The first argument is unused.
extern "C" void ZELK_CDECL on_usbkey_change(int value, int type);

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_CONNECTION_REGISTRY_H_
