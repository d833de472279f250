// The shared registry of the host's sessions: the open WebSocket connections
// (counted for /health, closed at shutdown), the slots that bound how many may
// be open at once, and the plain HTTP sessions (bounded in number too, as each
// holds a descriptor while it waits for its client; closed at shutdown). All
// state is guarded by `lock_`; no module callback and no network operation
// ever runs while it is held, so a send called from inside the module can never
// wait on it. Shared by the server and by every slot it hands out.
#ifndef ZELKAPP_WSHOST_NET_OPEN_CONNECTIONS_H_
#define ZELKAPP_WSHOST_NET_OPEN_CONNECTIONS_H_

#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace zelkapp {
namespace wshost {

class websocket_connection;
class http_connection;

class open_connections : public std::enable_shared_from_this<open_connections> {
 public:
  // Holds one of the max_connections places from before the handshake until
  // its connection is destroyed.
  class slot {
   public:
    explicit slot(std::shared_ptr<open_connections> owner) : owner_(std::move(owner)) {}
    ~slot();
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;

   private:
    std::shared_ptr<open_connections> owner_;
  };

  open_connections(std::size_t max_connections, std::size_t max_http_sessions)
      : max_connections_(max_connections), max_http_sessions_(max_http_sessions) {}

  enum class admission { admitted, full, shutting_down };

  // Empty when all places are taken or the host is shutting down.
  std::unique_ptr<slot> try_reserve();
  // False when the host is shutting down; the connection must then close.
  bool add(const std::shared_ptr<websocket_connection>& conn);
  void remove(const websocket_connection* conn);
  // Refuses a session past max_http_sessions; the caller closes it.
  admission add(const std::shared_ptr<http_connection>& session);
  void remove(const http_connection* session);

  std::size_t websocket_count() const;
  // True while max_http_sessions are open.
  bool http_full() const;
  // True once shutting down and nothing is left.
  bool drained() const;

  struct sessions {
    std::vector<std::shared_ptr<websocket_connection>> connections;
    std::vector<std::shared_ptr<http_connection>> http;
  };
  // Refuses everything new from now on and returns what is open.
  sessions begin_shutdown();
  sessions snapshot() const;

 private:
  void release_slot();
  template <typename Session>
  using session_map = std::map<const Session*, std::weak_ptr<Session>>;
  // Both kinds of session are kept the same way, each in a map of its own,
  // named by member so that the helper takes the lock before it touches it.
  template <typename Session>
  admission add_to(session_map<Session> open_connections::*map,
                   const std::shared_ptr<Session>& session, std::size_t limit);
  template <typename Session>
  void remove_from(session_map<Session> open_connections::*map, const Session* session);

  mutable mutex lock_;
  const std::size_t max_connections_;
  const std::size_t max_http_sessions_;
  std::size_t slots_taken_ ZELK_GUARDED_BY(lock_) = 0;
  bool shutting_down_ ZELK_GUARDED_BY(lock_) = false;
  session_map<websocket_connection> connections_ ZELK_GUARDED_BY(lock_);
  session_map<http_connection> http_ ZELK_GUARDED_BY(lock_);
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_OPEN_CONNECTIONS_H_
