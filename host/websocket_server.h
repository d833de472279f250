// What the module knows of the host: the calling convention of its calls and
// the connection record it supplies. The record is the host's; the module reads
// only the send function in its tenth word and never writes or frees it.
#ifndef ZELKAPP_HOST_WEBSOCKET_SERVER_H_
#define ZELKAPP_HOST_WEBSOCKET_SERVER_H_

#include <cstring>

#if defined(_WIN32) && !defined(_WIN64)
#define ZELK_STDCALL __stdcall
#define ZELK_CDECL __cdecl
#else
#define ZELK_STDCALL
#define ZELK_CDECL
#endif

namespace zelkapp {

struct WebSocketServer;  // opaque: laid out by the host

// The host's send: record, code, text (NUL-terminated), length without the NUL.
using send_function = int(ZELK_STDCALL*)(const WebSocketServer* conn, int code, const char* text,
                                         int len);

// Byte offset of the send function in the record: 36 on 32-bit Windows.
constexpr std::size_t send_offset = 9 * sizeof(void*);

inline send_function send_function_of(const WebSocketServer* conn) {
  send_function send = nullptr;
  std::memcpy(&send, reinterpret_cast<const char*>(conn) + send_offset, sizeof send);
  return send;
}

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_WEBSOCKET_SERVER_H_
