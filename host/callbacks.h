// The callback table that zelkapp_init hands to the host, and the callbacks in
// it. Each callback is a thin boundary: it calls the module's C++ and catches
// everything, so no exception unwinds into the host's frames.
#ifndef ZELKAPP_HOST_CALLBACKS_H_
#define ZELKAPP_HOST_CALLBACKS_H_

#include <cstdint>

#include "host/websocket_server.h"

namespace zelkapp {

struct callback_table {
  std::uint32_t size;      // 24: the table's size in bytes
  std::uint32_t reserved;  // 0
  void(ZELK_STDCALL* on_idle_notice)(void* value);
  const char*(ZELK_STDCALL* on_open)(const WebSocketServer* conn);
  int(ZELK_STDCALL* on_message)(void* value1, const WebSocketServer* conn, void* value3, int code,
                                const char* data, int len);
  void(ZELK_STDCALL* on_close)(void* value, const WebSocketServer* conn);
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(callback_table) == 24, "the host reads six 32-bit words");
#endif

extern const callback_table module_callbacks;

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_CALLBACKS_H_
