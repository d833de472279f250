#include "host/connection_registry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/critical_section_lock.h"

namespace zelkapp {
namespace {

// One registration; the serial tells two registrations of one record apart.
struct registration {
  const WebSocketServer* conn;
  unsigned long serial;
};

critical_section_lock connections_lock;
std::vector<registration> connections ZELK_GUARDED_BY(connections_lock);
unsigned long next_serial ZELK_GUARDED_BY(connections_lock) = 0;

bool still_registered(const registration& r) ZELK_REQUIRES(connections_lock) {
  return std::any_of(connections.begin(), connections.end(),
                     [&](const registration& c) { return c.serial == r.serial; });
}

}  // namespace

void add_connection(const WebSocketServer* conn) {
  if (conn == nullptr) return;
  auto_lock lk(connections_lock);
  connections.push_back(registration{conn, next_serial++});
}

std::size_t remove_connection(const WebSocketServer* conn) {
  auto_lock lk(connections_lock);
  const auto it = std::find_if(connections.begin(), connections.end(),
                               [&](const registration& c) { return c.conn == conn; });
  if (it != connections.end()) connections.erase(it);
  return connections.size();
}

namespace {

const char* usbkey_notice(int type) {
  switch (type) {
    case 1:
      return "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"insert\", \"ErrorCode\":\"0\", "
             "\"QUMASESSION\":\"\"}";
    case 2:
      return "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"remove\", \"ErrorCode\":\"0\", "
             "\"QUMASESSION\":\"\"}";
    default:
      return "{\"call_cmd_id\":\"onUsbkeyChange\", \"retVal\":\"unknown\", \"ErrorCode\":\"0\", "
             "\"QUMASESSION\":\"\"}";
  }
}

}  // namespace

extern "C" void ZELK_CDECL on_usbkey_change(int /*value*/, int type) {
  try {
    const char* text = usbkey_notice(type);
    const int len = static_cast<int>(std::strlen(text));
    auto_lock lk(connections_lock);
    // The host may open or close connections from inside send on this thread
    // (the lock is re-entrant), so the walk goes over a copy, and a record
    // closed meanwhile is skipped: it is never used after its close.
    const std::vector<registration> walk = connections;
    for (const registration& r : walk) {
      if (!still_registered(r)) continue;
      send_function_of(r.conn)(r.conn, 0, text, len);
    }
  } catch (...) {
    // Out of memory for the copy: this event reaches nobody, the next one may.
  }
}

}  // namespace zelkapp
