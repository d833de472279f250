// Job: the module's binary interface, everything the host and the module agree on.
// Owner: the host owns every connection record, the module its callback table;
// both are read-only across the boundary.
// Threads: types and constants only; no state, no lock.
#ifndef ZELKAPP_HOST_ZELKAPP_MODULE_H_
#define ZELKAPP_HOST_ZELKAPP_MODULE_H_

#include <cstddef>
#include <cstdint>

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

// The host's send: record, code (on_message's code for a reply, 0 for a key
// notice), text (NUL-terminated, valid until send returns), length without
// the NUL. Two sends for one connection may overlap: a reply on the host's
// thread and a key notice on the component's.
using send_function = int(ZELK_STDCALL*)(const WebSocketServer* conn, int code, const char* text,
                                         int len);

// The start of every connection record, as the module reads it: nine words
// that the module never reads, then the host's send. A host may keep more of
// its own after it. The module reads only send, and never writes or frees a
// record.
struct connection_record_layout {
  void* reserved[9] = {};
  send_function send = nullptr;

  const WebSocketServer* conn() const { return reinterpret_cast<const WebSocketServer*>(this); }
};

// Byte offset of the send function in the record.
constexpr std::size_t send_offset = offsetof(connection_record_layout, send);
static_assert(send_offset == 9 * sizeof(void*), "nine words come before send");
#if defined(_WIN32) && !defined(_WIN64)
static_assert(send_offset == 36, "the host puts send at byte offset 36");
static_assert(sizeof(connection_record_layout) == 40, "ten 32-bit words");
#endif

inline send_function send_function_of(const WebSocketServer* conn) {
  return reinterpret_cast<const connection_record_layout*>(conn)->send;
}

struct callback_table {
  std::uint32_t size;      // 24: the table's size in bytes
  std::uint32_t reserved;  // 0
  // A notice slot that the module leaves empty: it takes one pointer-sized
  // value of the host's, ignores it and does nothing, whenever it is called.
  // This host never calls it.
  void(ZELK_STDCALL* on_idle_notice)(void* value);
  // Registers conn for the key notices; returns the same static "1" (read as
  // 8-bit or 16-bit text) for every connection.
  const char*(ZELK_STDCALL* on_open)(const WebSocketServer* conn);
  // Answers the message data (len bytes of UTF-8, not NUL-terminated) with one
  // send on conn. value1 and value3 are pointer-sized values of the host's,
  // which the module ignores; code is a 32-bit integer that the module hands
  // back to send unchanged with the reply (the key notices send 0). Returns
  // what that send returned.
  int(ZELK_STDCALL* on_message)(void* value1, const WebSocketServer* conn, void* value3, int code,
                                const char* data, int len);
  // Unregisters conn; value is ignored.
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
