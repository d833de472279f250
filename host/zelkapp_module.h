// The module's binary interface: everything the host and the module agree on,
// and nothing else. The host calls zelkapp_init, found by its decorated export
// name, and gets the callback table; it hands the callbacks a connection
// record of its own whose tenth word is its send function. The host owns every
// record and the module the table; both are read-only across the boundary.
// Types and constants only: no state, no lock.
#ifndef ZELKAPP_HOST_ZELKAPP_MODULE_H_
#define ZELKAPP_HOST_ZELKAPP_MODULE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// Everything the host calls, and the host's send, is stdcall; the key-event
// function that the component calls is cdecl. Other platforms (the portable
// build) have one convention.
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

// Byte offset of the send function in the record: nine words come first.
constexpr std::size_t send_offset = 9 * sizeof(void*);
#if defined(_WIN32) && !defined(_WIN64)
static_assert(send_offset == 36, "the host puts send at byte offset 36");
#endif

// The module reads only this word of the record and never writes or frees it.
inline send_function send_function_of(const WebSocketServer* conn) {
  send_function send = nullptr;
  std::memcpy(&send, reinterpret_cast<const char*>(conn) + send_offset, sizeof send);
  return send;
}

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

// The exports as the host looks them up: the names keep their stdcall
// decoration. zelkapp_init returns the callback_table, which the host checks
// (its first word) before it trusts it; zelkapp_timer is called once a second.
constexpr const char* init_export_name = "_zelkapp_init@0";
constexpr const char* timer_export_name = "_zelkapp_timer@0";
using init_function = const void*(ZELK_STDCALL*)();
using timer_function = void(ZELK_STDCALL*)();

}  // namespace zelkapp

#endif  // ZELKAPP_HOST_ZELKAPP_MODULE_H_
