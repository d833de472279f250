#include "wshost/session_registry.h"

#include <cstdint>

namespace zelkapp {
namespace wshost {

session_registry::slot::~slot() { owner_->release_slot(); }

std::unique_ptr<session_registry::slot> session_registry::try_reserve() {
  mutex_lock lk(lock_);
  if (shutting_down_ || slots_taken_ >= max_connections_) return nullptr;
  ++slots_taken_;
  return std::make_unique<slot>(shared_from_this());
}

void session_registry::release_slot() {
  mutex_lock lk(lock_);
  --slots_taken_;
}

template <typename Session>
session_registry::admission session_registry::add_to(session_map<Session> session_registry::*map,
                                                     const std::shared_ptr<Session>& session,
                                                     std::size_t limit) {
  mutex_lock lk(lock_);
  if (shutting_down_) return admission::shutting_down;
  if ((this->*map).size() >= limit) return admission::full;
  (this->*map)[session.get()] = session;
  return admission::admitted;
}

template <typename Session>
void session_registry::remove_from(session_map<Session> session_registry::*map,
                                   const Session* session) {
  mutex_lock lk(lock_);
  (this->*map).erase(session);
}

bool session_registry::add(const std::shared_ptr<websocket_connection>& conn) {
  // The slots bound these, before their handshake.
  return add_to(&session_registry::connections_, conn, SIZE_MAX) == admission::admitted;
}

void session_registry::remove(const websocket_connection* conn) {
  remove_from(&session_registry::connections_, conn);
}

session_registry::admission session_registry::add(const std::shared_ptr<http_session>& session) {
  return add_to(&session_registry::http_, session, max_http_sessions_);
}

void session_registry::remove(const http_session* session) {
  remove_from(&session_registry::http_, session);
}

std::size_t session_registry::open_connections() const {
  mutex_lock lk(lock_);
  return connections_.size();
}

bool session_registry::http_full() const {
  mutex_lock lk(lock_);
  return http_.size() >= max_http_sessions_;
}

bool session_registry::drained() const {
  mutex_lock lk(lock_);
  return shutting_down_ && connections_.empty() && http_.empty() && slots_taken_ == 0;
}

session_registry::sessions session_registry::snapshot() const {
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

session_registry::sessions session_registry::begin_shutdown() {
  {
    mutex_lock lk(lock_);
    shutting_down_ = true;
  }
  return snapshot();
}

}  // namespace wshost
}  // namespace zelkapp
