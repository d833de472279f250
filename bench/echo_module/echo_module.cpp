// The echo module: the module's binary interface (host/zelkapp_module.h, the
// same two exports) around the least a module can do, as the benchmarks'
// reference for the host's own cost. on_message sends the text back on its
// connection through the host's send; "broadcast:<text>" instead sends <text>
// once to every open connection, as a key notice does. The open connections
// are the one table here, guarded by open_lock.
#include <mutex>
#include <type_traits>
#include <unordered_set>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "host/zelkapp_module.h"

#ifdef _MSC_VER
#pragma comment(linker, "/EXPORT:_zelkapp_init@0=_zelkapp_init@0,@1")
#pragma comment(linker, "/EXPORT:_zelkapp_timer@0=_zelkapp_timer@0,@2")
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define ECHO_EXPORT __attribute__((visibility("default")))
#else
#define ECHO_EXPORT
#endif

namespace {

using zelkapp::WebSocketServer;

// The host's send only queues a copy of the text and calls back into no
// module function, so a broadcast may hold the lock across its sends; a
// record stays valid until its on_close, which waits for the lock.
zelkapp::mutex open_lock;
std::unordered_set<const WebSocketServer*> open_connections ZELK_GUARDED_BY(open_lock);

constexpr char broadcast_prefix[] = "broadcast:";
constexpr int broadcast_prefix_length = sizeof broadcast_prefix - 1;

// "1", readable as 8-bit and as 16-bit text, as the host expects of on_open.
const char open_result[4] = {'1', 0, 0, 0};

void ZELK_STDCALL on_idle_notice(void*) {}

const char* ZELK_STDCALL on_open(const WebSocketServer* conn) {
  try {
    zelkapp::mutex_lock hold(open_lock);
    open_connections.insert(conn);
  } catch (...) {
    // Without memory for the entry the connection gets no broadcasts; echoes still work.
  }
  return open_result;
}

void broadcast(const char* text, int len) {
  zelkapp::mutex_lock hold(open_lock);
  for (const WebSocketServer* conn : open_connections) {
    zelkapp::send_function_of(conn)(conn, 0, text, len);
  }
}

bool is_broadcast(const char* data, int len) {
  return len >= broadcast_prefix_length &&
         std::char_traits<char>::compare(data, broadcast_prefix, broadcast_prefix_length) == 0;
}

int ZELK_STDCALL on_message(void*, const WebSocketServer* conn, void*, int code, const char* data,
                            int len) {
  if (conn == nullptr || data == nullptr || len < 0) return 0;
  if (is_broadcast(data, len)) {
    try {
      broadcast(data + broadcast_prefix_length, len - broadcast_prefix_length);
    } catch (...) {
      // No exception unwinds into the host's frames.
    }
    return len;
  }
  // The host's text ends with a NUL, as send wants it.
  return zelkapp::send_function_of(conn)(conn, code, data, len);
}

void ZELK_STDCALL on_close(void*, const WebSocketServer* conn) {
  try {
    zelkapp::mutex_lock hold(open_lock);
    open_connections.erase(conn);
  } catch (...) {
  }
}

const zelkapp::callback_table echo_callbacks = {
    sizeof(zelkapp::callback_table), 0, on_idle_notice, on_open, on_message, on_close};

}  // namespace

extern "C" ECHO_EXPORT const void* ZELK_STDCALL zelkapp_init() { return &echo_callbacks; }

extern "C" ECHO_EXPORT void ZELK_STDCALL zelkapp_timer() {}

static_assert(std::is_same<decltype(&zelkapp_init), zelkapp::init_function>::value,
              "zelkapp_init as the host calls it");
static_assert(std::is_same<decltype(&zelkapp_timer), zelkapp::timer_function>::value,
              "zelkapp_timer as the host calls it");
