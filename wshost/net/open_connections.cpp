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

template <typename Session>
open_connections::admission open_connections::add_to(session_map<Session> open_connections::*map,
                                                     const std::shared_ptr<Session>& session,
                                                     std::size_t limit) {
  mutex_lock lk(lock_);
  if (shutting_down_) return admission::shutting_down;
  if ((this->*map).size() >= limit) return admission::full;
  (this->*map)[session.get()] = session;
  return admission::admitted;
}

template <typename Session>
void open_connections::remove_from(session_map<Session> open_connections::*map,
                                   const Session* session) {
  mutex_lock lk(lock_);
  (this->*map).erase(session);
}

bool open_connections::add(const std::shared_ptr<websocket_connection>& conn) {
  // The slots bound these, before their handshake.
  return add_to(&open_connections::connections_, conn, SIZE_MAX) == admission::admitted;
}

void open_connections::remove(const websocket_connection* conn) {
  remove_from(&open_connections::connections_, conn);
}

open_connections::admission open_connections::add(const std::shared_ptr<http_connection>& session) {
  return add_to(&open_connections::http_, session, max_http_sessions_);
}

void open_connections::remove(const http_connection* session) {
  remove_from(&open_connections::http_, session);
}

std::size_t open_connections::websocket_count() const {
  mutex_lock lk(lock_);
  return connections_.size();
}

bool open_connections::http_full() const {
  mutex_lock lk(lock_);
  return http_.size() >= max_http_sessions_;
}

bool open_connections::drained() const {
  mutex_lock lk(lock_);
  return shutting_down_ && connections_.empty() && http_.empty() && slots_taken_ == 0;
}

open_connections::sessions open_connections::snapshot() const {
  mutex_lock lk(lock_);
  sessions s;
  for (const auto& c : connections_) {
    if (auto p = c.second.lock()) s.connections.push_back(std::move(p));
  }
  for (const auto& h : http_) {
    if (auto p = h.second.lock()) s.http.push_back(std::move(p));
  }
  return s;
}

open_connections::sessions open_connections::begin_shutdown() {
  {
    mutex_lock lk(lock_);
    shutting_down_ = true;
  }
  return snapshot();
}

}  // namespace wshost
}  // namespace zelkapp
