#include "session/session_store.h"

#include <json/value.h>

#include "common/json/json_reading.h"
#include "common/json/styled_writer.h"
#include "common/no_destructor.h"
#include "session/cookie.h"

namespace websocket_session {

session::session() : attributes(new std::map<std::string, std::string>()) {}

session_manager& session_manager::instance() {
  // Made once even when threads race to it, and never destroyed: a thread of
  // the host may still be in a request while the process ends.
  static zelkapp::no_destructor<session_manager> store;
  return *store;
}

session* session_manager::find_locked(const std::string& id) {
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second.get();
}

session* session_manager::find(const std::string& id) {
  zelkapp::auto_lock hold(lock_);
  return find_locked(id);
}

void session_manager::insert(const std::string& id, std::unique_ptr<session> record) {
  zelkapp::auto_lock hold(lock_);
  sessions_[id] = std::move(record);
}

void session_manager::purge_locked(time_value now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // now - expire_time > purge_grace, written so that it cannot overflow.
    if (it->second->expire_time < now - purge_grace) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  purged_ = true;
  last_purge_time_ = now;
}

void session_manager::purge() {
  zelkapp::auto_lock hold(lock_);
  purge_locked(clock_.now());
}

void session_manager::purge_if_due(time_value now) {
  zelkapp::auto_lock hold(lock_);
  // Any change of the second counts, so a clock set back does not stop purging.
  if (purged_ && now == last_purge_time_) return;
  purge_locked(now);
}

session* session_manager::renew(const std::string& id, time_value now, bool& expired) {
  zelkapp::auto_lock hold(lock_);
  session* record = find_locked(id);
  expired = record != nullptr && record->expire_time < now;
  if (record == nullptr || expired) return nullptr;
  record->expire_time = now + session_lifetime;
  return record;
}

std::size_t session_manager::size() {
  zelkapp::auto_lock hold(lock_);
  return sessions_.size();
}

void get_or_create_session(session_manager& store, const std::string& id, session*& w_session,
                           std::string& new_id) {
  w_session = nullptr;
  new_id.clear();
  const time_value now = store.clock().now();
  if (!id.empty()) {
    bool expired = false;
    w_session = store.renew(id, now, expired);
    if (w_session != nullptr) return;
    if (expired) store.purge();
  }
  // Pages that never send a cookie would otherwise add a record every second
  // for as long as the host runs; the purge keeps the store to the live
  // sessions and the grace period.
  store.purge_if_due(now);
  new_id = std::to_string(now);
  std::unique_ptr<session> record(new session());
  record->expire_time = now + session_lifetime;
  w_session = record.get();
  store.insert(new_id, std::move(record));
}

void get_or_create_session(const std::string& id, session*& w_session, std::string& new_id) {
  get_or_create_session(session_manager::instance(), id, w_session, new_id);
}

std::string session_cookie(const std::string& new_id) {
  return std::string(session_cookie_name) + "=" + new_id;
}

void attach_session_cookie(std::string& szRes, const std::string& new_id) {
  Json::Value retjson;
  if (!zelkapp::parse_json(szRes, retjson) || !retjson.isObject()) return;
  retjson["set-cookie"] = Json::Value(session_cookie(new_id));
  std::string rewritten = zelkapp::write_styled(retjson);
  if (!rewritten.empty()) szRes = std::move(rewritten);
}

}  // namespace websocket_session
