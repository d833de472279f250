/*
 * Counts the places taken and lists the open sessions, two records kept apart: a place returns
 * when its slot is destroyed, a list entry goes through remove. The maps hold weak pointers keyed
 * by address, so being listed keeps no session alive. Once begin_shutdown has set its flag,
 * try_reserve and both add methods refuse, and drained waits for the rest to leave.
 */
#include "wshost/connection_registry.h"

namespace zelkapp {
namespace wshost {

// The slot shares ownership of the registry, so the registry still exists here even if everyone
// else has let go of it.
connection_registry::slot::~slot() { owner_->release_slot(); }

std::unique_ptr<connection_registry::slot> connection_registry::try_reserve() {
  std::lock_guard<std::mutex> lk(registry_lock);
  // Test and increment happen under one lock, so two callers cannot both take the last place.
  if (shutting_down_ || slots_taken_ >= max_connections_) return nullptr;
  ++slots_taken_;
  // shared_from_this needs the registry itself to be owned by a shared_ptr.
  return std::make_unique<slot>(shared_from_this());
}

void connection_registry::release_slot() {
  std::lock_guard<std::mutex> lk(registry_lock);
  --slots_taken_;
}

bool connection_registry::add(const std::shared_ptr<websocket_connection>& conn) {
  std::lock_guard<std::mutex> lk(registry_lock);
  if (shutting_down_) return false;
  connections_[conn.get()] = conn;
  return true;
}

void connection_registry::remove(const websocket_connection* conn) {
  std::lock_guard<std::mutex> lk(registry_lock);
  // Erasing an address that is not listed does nothing.
  connections_.erase(conn);
}

bool connection_registry::add(const std::shared_ptr<http_session>& session) {
  std::lock_guard<std::mutex> lk(registry_lock);
  if (shutting_down_) return false;
  http_[session.get()] = session;
  return true;
}

void connection_registry::remove(const http_session* session) {
  std::lock_guard<std::mutex> lk(registry_lock);
  http_.erase(session);
}

std::size_t connection_registry::open_connections() const {
  std::lock_guard<std::mutex> lk(registry_lock);
  return connections_.size();
}

bool connection_registry::drained() const {
  std::lock_guard<std::mutex> lk(registry_lock);
  // The slot count also covers a place reserved for a connection not yet added.
  return shutting_down_ && connections_.empty() && http_.empty() && slots_taken_ == 0;
}

connection_registry::sessions connection_registry::snapshot() const {
  std::lock_guard<std::mutex> lk(registry_lock);
  sessions s;
  for (const auto& c : connections_) {
    // A session may already be dying while its entry remains; lock then gives null and it is
    // skipped.
    if (auto p = c.second.lock()) s.connections.push_back(std::move(p));
  }
  for (const auto& h : http_) {
    if (auto p = h.second.lock()) s.http.push_back(std::move(p));
  }
  return s;
}

connection_registry::sessions connection_registry::begin_shutdown() {
  {
    // The lock ends with this block because snapshot takes the same mutex, which is not recursive.
    // Nothing can be added in between, since the flag is already set.
    std::lock_guard<std::mutex> lk(registry_lock);
    shutting_down_ = true;
  }
  return snapshot();
}

}  // namespace wshost
}  // namespace zelkapp
