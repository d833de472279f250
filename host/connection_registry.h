// The open connections that receive the device-change notices, in the order
// they were opened, and the key-event function the component calls. The list
// holds the host's records without owning them and is guarded by
// connections_lock, which every operation here takes for its whole run: a
// notice reaches every connection under one hold of the lock.
#ifndef ZELKAPP_HOST_CONNECTION_REGISTRY_H_
#define ZELKAPP_HOST_CONNECTION_REGISTRY_H_

#include <cstddef>

#include "host/zelkapp_module.h"

namespace zelkapp {

void add_connection(const WebSocketServer* conn);
// Returns the number of connections still open.
std::size_t remove_connection(const WebSocketServer* conn);

// Called by the component on a thread of its own: type 1 a key inserted, 2 a
// key removed, anything else an unknown change. The first argument is unused.
extern "C" void ZELK_CDECL on_usbkey_change(int value, int type);

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_CONNECTION_REGISTRY_H_
