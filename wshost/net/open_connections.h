// Job: the host's open connections: the WebSocket ones, the places that bound them, the HTTP ones.
// Owner: shared (shared_ptr) by the server, its connections and every slot they hold.
// Threads: any; all under `lock_`, never held across a module call or a network operation.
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

  open_connections(std::size_t max_connections, std::size_t max_http_connections)
      : max_connections_(max_connections), max_http_connections_(max_http_connections) {}

  enum class admission { admitted, full, shutting_down };

  // Empty when all places are taken or the host is shutting down.
  std::unique_ptr<slot> try_reserve();
  // False when the host is shutting down; the connection must then close.
  bool add(const std::shared_ptr<websocket_connection>& conn);
  void remove(const websocket_connection* conn);
  // Refuses a connection past max_http_connections (each holds a descriptor
  // while it waits for its client); the caller closes it.
  admission add(const std::shared_ptr<http_connection>& conn);
  void remove(const http_connection* conn);

  std::size_t websocket_count() const;
  // True while max_http_connections are open.
  bool http_full() const;
  // True once shutting down and nothing is left.
  bool drained() const;

  struct open_now {
    std::vector<std::shared_ptr<websocket_connection>> websockets;
    std::vector<std::shared_ptr<http_connection>> http;
  };
  // Refuses everything new from now on and returns what is open, for the
  // server to close.
  open_now begin_shutdown();
  open_now snapshot() const;

 private:
  void release_slot();
  template <typename Connection>
  using connection_map = std::map<const Connection*, std::weak_ptr<Connection>>;
  // Both kinds of connection are kept the same way, each in a map of its own,
  // named by member so that the helper takes the lock before it touches it.
  template <typename Connection>
  admission add_to(connection_map<Connection> open_connections::*map,
                   const std::shared_ptr<Connection>& conn, std::size_t limit);
  template <typename Connection>
  void remove_from(connection_map<Connection> open_connections::*map, const Connection* conn);

  mutable mutex lock_;
  const std::size_t max_connections_;
  const std::size_t max_http_connections_;
  std::size_t slots_taken_ ZELK_GUARDED_BY(lock_) = 0;
  bool shutting_down_ ZELK_GUARDED_BY(lock_) = false;
  connection_map<websocket_connection> websockets_ ZELK_GUARDED_BY(lock_);
  connection_map<http_connection> http_ ZELK_GUARDED_BY(lock_);
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_OPEN_CONNECTIONS_H_
