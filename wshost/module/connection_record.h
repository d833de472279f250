// Job: the record the module receives for each WebSocket connection: the layout the module reads
// (host/zelkapp_module.h), then what the module never reads: the connection that owns the record.
// Owner: the record lives inside its connection, which stays alive until on_close has returned.
// Threads: any; filled in when its connection is made, then only read, so no lock.
#ifndef ZELKAPP_WSHOST_MODULE_CONNECTION_RECORD_H_
#define ZELKAPP_WSHOST_MODULE_CONNECTION_RECORD_H_

#include <cstddef>

#include "host/zelkapp_module.h"

namespace zelkapp {
namespace wshost {

class websocket_connection;

struct connection_record {
  connection_record_layout layout;
  websocket_connection* owner = nullptr;

  const WebSocketServer* as_module_sees_it() const { return layout.conn(); }
  static const connection_record* of(const WebSocketServer* conn) {
    return reinterpret_cast<const connection_record*>(conn);
  }
};

static_assert(offsetof(connection_record, layout) == 0, "the module's part comes first");

// The code the host passes to on_message. The module hands it back unchanged
// to send with that message's reply and sends its notices with 0, so send
// tells the two apart by it: a reply comes from the worker that called the
// module, which lives as long as the sockets, and its write starts there; a
// notice may come from any thread, the component's too, and its write is
// handed to the network threads.
constexpr int reply_code = 1;

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_MODULE_CONNECTION_RECORD_H_
