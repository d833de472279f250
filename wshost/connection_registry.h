// The shared registry of the host's sessions: the open WebSocket connections
// (counted for /health, closed at shutdown), the slots that bound how many may
// be open at once, and the plain HTTP sessions (closed at shutdown). All state
// is guarded by `registry_lock`; no module callback and no network operation
// ever runs while it is held, so a send called from inside the module can never
// wait on it. Shared by the server and by every slot it hands out.
#ifndef ZELKAPP_WSHOST_CONNECTION_REGISTRY_H_
#define ZELKAPP_WSHOST_CONNECTION_REGISTRY_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zelkapp {
namespace wshost {

class websocket_connection;
class http_session;

class connection_registry : public std::enable_shared_from_this<connection_registry> {
 public:
  // Holds one of the max_connections places from before the handshake until
  // its connection is destroyed.
  class slot {
   public:
    explicit slot(std::shared_ptr<connection_registry> owner) : owner_(std::move(owner)) {}
    ~slot();
    slot(const slot&) = delete;
    slot& operator=(const slot&) = delete;

   private:
    std::shared_ptr<connection_registry> owner_;
  };

  explicit connection_registry(std::size_t max_connections) : max_connections_(max_connections) {}

  // Empty when all places are taken or the host is shutting down.
  std::unique_ptr<slot> try_reserve();
  // False when the host is shutting down; the connection must then close.
  bool add(const std::shared_ptr<websocket_connection>& conn);
  void remove(const websocket_connection* conn);
  bool add(const std::shared_ptr<http_session>& session);
  void remove(const http_session* session);

  std::size_t open_connections() const;
  // True once shutting down and nothing is left.
  bool drained() const;

  struct sessions {
    std::vector<std::shared_ptr<websocket_connection>> connections;
    std::vector<std::shared_ptr<http_session>> http;
  };
  // Refuses everything new from now on and returns what is open.
  sessions begin_shutdown();
  sessions snapshot() const;

 private:
  void release_slot();

  mutable std::mutex registry_lock;
  const std::size_t max_connections_;
  std::size_t slots_taken_ = 0;  // guarded by registry_lock
  bool shutting_down_ = false;   // guarded by registry_lock
  std::map<const websocket_connection*, std::weak_ptr<websocket_connection>>
      connections_;                                                  // guarded by registry_lock
  std::map<const http_session*, std::weak_ptr<http_session>> http_;  // guarded by registry_lock
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_CONNECTION_REGISTRY_H_
