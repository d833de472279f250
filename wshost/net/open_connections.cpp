/*
 * Keeps count of the open connections under one lock and decides which new ones may join. A
 * WebSocket takes a place with try_reserve before it is added, and its slot returns the place when
 * destroyed. The maps hold weak_ptrs, so they keep no connection alive and each entry must be
 * taken out with remove. Shutting down is not undone: afterwards nothing is admitted, and drained
 * waits for both maps and all places to empty.
 */
#include "wshost/net/open_connections.h"

#include <cstdint>

namespace zelkapp {
namespace wshost {

open_connections::slot::~slot() { owner_->release_slot(); }

std::unique_ptr<open_connections::slot> open_connections::try_reserve() {
  mutex_lock lk(lock_);
  if (shutting_down_ || slots_taken_ >= max_connections_) return nullptr;
  ++slots_taken_;
  return std::make_unique<slot>(shared_from_this());
}

void open_connections::release_slot() {
  mutex_lock lk(lock_);
  --slots_taken_;
}

template <typename Connection>
open_connections::admission open_connections::add_to(
    connection_map<Connection> open_connections::*map, const std::shared_ptr<Connection>& conn,
    std::size_t limit) {
  mutex_lock lk(lock_);
  if (shutting_down_) return admission::shutting_down;
  if ((this->*map).size() >= limit) return admission::full;
  (this->*map)[conn.get()] = conn;
  return admission::admitted;
}

template <typename Connection>
void open_connections::remove_from(connection_map<Connection> open_connections::*map,
                                   const Connection* conn) {
  mutex_lock lk(lock_);
  (this->*map).erase(conn);
}

bool open_connections::add(const std::shared_ptr<websocket_connection>& conn) {
  // The slots bound these, before their handshake.
  return add_to(&open_connections::websockets_, conn, SIZE_MAX) == admission::admitted;
}

void open_connections::remove(const websocket_connection* conn) {
  remove_from(&open_connections::websockets_, conn);
}

open_connections::admission open_connections::add(const std::shared_ptr<http_connection>& conn) {
  return add_to(&open_connections::http_, conn, max_http_connections_);
}

void open_connections::remove(const http_connection* conn) {
  remove_from(&open_connections::http_, conn);
}

std::size_t open_connections::websocket_count() const {
  mutex_lock lk(lock_);
  return websockets_.size();
}

bool open_connections::http_full() const {
  mutex_lock lk(lock_);
  return http_.size() >= max_http_connections_;
}

bool open_connections::drained() const {
  mutex_lock lk(lock_);
  return shutting_down_ && websockets_.empty() && http_.empty() && slots_taken_ == 0;
}

open_connections::open_now open_connections::snapshot() const {
  mutex_lock lk(lock_);
  open_now s;
  for (const auto& c : websockets_) {
    // A connection whose last owner has just let go may still be listed while its destructor waits
    // for lock_; lock() gives null for it.
    if (auto p = c.second.lock()) s.websockets.push_back(std::move(p));
  }
  for (const auto& h : http_) {
    if (auto p = h.second.lock()) s.http.push_back(std::move(p));
  }
  return s;
}

open_connections::open_now open_connections::begin_shutdown() {
  {
    // The lock is released before snapshot takes it again. Nothing can be added in between, as the
    // flag is already set.
    mutex_lock lk(lock_);
    shutting_down_ = true;
  }
  return snapshot();
}

}  // namespace wshost
}  // namespace zelkapp
