// Job: the process-wide store of sessions keyed by session identifier, and the
// two steps of the message path that use it (get_or_create_session,
// attach_session_cookie).
// Owner: the store owns every record it holds.
// Threads: any; the store's map and the time of the last purge are guarded by
// its `lock_`. A record's own `lock` is never taken: records are used for their
// expiry only, and only under the store's lock.
#ifndef ZELKAPP_SESSION_SESSION_STORE_H_
#define ZELKAPP_SESSION_SESSION_STORE_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "common/critical_section_lock.h"
#include "common/thread_annotations.h"
#include "session/session_clock.h"

namespace websocket_session {

// A session's expiry is set to now plus this when it is made and when it is renewed.
const time_value session_lifetime = 1200;
// A purge removes a record only once it has been expired for longer than this.
const time_value purge_grace = 60;

class session {
 public:
  session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // Live while now <= expire_time; set by whoever makes the record.
  time_value expire_time = 0;
  zelkapp::critical_section_lock lock;
  std::unique_ptr<std::map<std::string, std::string>> attributes;
};

class session_manager {
 public:
  // An empty store on the calendar clock. The process-wide one is instance();
  // others are for tests.
  session_manager() = default;
  session_manager(const session_manager&) = delete;
  session_manager& operator=(const session_manager&) = delete;

  // The process-wide store, made on first use (also when the first two
  // messages arrive at once) and never destroyed.
  static session_manager& instance();

  // The record under id, or null. Another thread may destroy it as soon as
  // this returns; renew() is the safe way to use a record.
  session* find(const std::string& id) ZELK_EXCLUDES(lock_);
  // Stores record under id, destroying a record already stored there.
  void insert(const std::string& id, std::unique_ptr<session> record) ZELK_EXCLUDES(lock_);
  // Removes the records that expired more than purge_grace seconds ago.
  void purge() ZELK_EXCLUDES(lock_);
  // Purges as purge() does, at now, unless a purge already ran at that second.
  void purge_if_due(time_value now) ZELK_EXCLUDES(lock_);
  // Under one hold of the lock: when the record under id is live at now, sets
  // its expiry to now + session_lifetime and returns it. Otherwise returns null
  // and sets expired to whether a record was there.
  session* renew(const std::string& id, time_value now, bool& expired) ZELK_EXCLUDES(lock_);

  std::size_t size() ZELK_EXCLUDES(lock_);
  session_clock& clock() { return clock_; }

 private:
  session* find_locked(const std::string& id) ZELK_REQUIRES(lock_);
  void purge_locked(time_value now) ZELK_REQUIRES(lock_);

  zelkapp::critical_section_lock lock_;
  std::map<std::string, std::unique_ptr<session>> sessions_ ZELK_GUARDED_BY(lock_);
  bool purged_ ZELK_GUARDED_BY(lock_) = false;
  time_value last_purge_time_ ZELK_GUARDED_BY(lock_) = 0;
  // Not guarded: it may be read and set from any thread.
  session_clock clock_;
};

// Renews the session that id names when it is live; otherwise makes a new one
// under the decimal text of now and returns that text in new_id (empty after a
// renewal). now is the store's clock, read once for the whole step; only the
// purge that an expired identifier runs reads its own. w_session points to the renewed or new
// record; nothing may use it once the call has returned, because another thread may replace or
// purge it.
void get_or_create_session(session_manager& store, const std::string& id, session*& w_session,
                           std::string& new_id);
// The same on the process-wide store.
void get_or_create_session(const std::string& id, session*& w_session, std::string& new_id);

// The value of the reply's "set-cookie" member for a new session:
// "websocketsession=<new_id>".
std::string session_cookie(const std::string& new_id);

// Adds "set-cookie": session_cookie(new_id) to the styled reply, replacing a
// member of that name. A reply that is not a JSON object is left unchanged.
void attach_session_cookie(std::string& szRes, const std::string& new_id);

}  // namespace websocket_session

#endif  // ZELKAPP_SESSION_SESSION_STORE_H_
