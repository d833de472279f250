/*
 * Serves or refuses a connection by comparing the user and session of the process at its far end
 * with the host's own, and does the slow lookups on a fixed set of threads. check() queues a job
 * and wakes a thread; serve() empties the queue, gets one owner source from tables_ and sends each
 * job through decide_peer to its done callback. The queue and stopping_ are shared under lock_,
 * which is released before tables are read or callbacks run.
 */
#include "wshost/net/peer_check.h"

#include <memory>
#include <utility>

namespace zelkapp {
namespace wshost {

namespace {

std::string who(const process_identity& id) {
  return "user " + id.sid + " in session " + std::to_string(id.session);
}

}  // namespace

peer_verdict decide_peer(const owner_source& source, const boost::asio::ip::tcp::endpoint& remote,
                         const boost::asio::ip::tcp::endpoint& local, const process_identity& own) {
  const peer_owner owner = source(remote, local);
  using outcome = peer_owner::outcome;
  switch (owner.result) {
    case outcome::found:
      // Must come before the comparison: an owner with an empty sid would otherwise equal an
      // unknown own user and be served if the sessions matched.
      if (own.sid.empty()) return {false, "this host's own user cannot be read"};
      // The user is compared before the session, so S-1-5-18 in session 0 is reported as another
      // user, not as another session.
      if (owner.identity.sid != own.sid)
        return {false, who(owner.identity) + " is not this host's user"};
      if (owner.identity.session != own.session)
        return {false, who(owner.identity) + " is not in this host's session " +
                           std::to_string(own.session)};
      return {true, ""};
    case outcome::lookup_failed:
      return {false, "its owner cannot be found: " + owner.detail};
    case outcome::owner_zero:
      return {false, "the system names no process for its end (process 0)"};
    case outcome::open_denied:
      return {false, "its process may not be opened (another user's): " + owner.detail};
    case outcome::open_failed:
      return {false, "its process cannot be opened: " + owner.detail};
    case outcome::token_failed:
      return {false, "its process's user or session cannot be read: " + owner.detail};
  }
  return {false, "its owner cannot be found"};
}

std::string peer_check_banner(const host_settings& settings, const process_identity& own) {
  if (!peer_check_on(settings)) return "peer check: off: any program of this machine is served";
  if (!peer_owner_lookup_available())
    return "peer check: same-user: this build cannot tell who is connecting, so every "
           "connection is refused (peer-check = off serves them)";
  if (own.sid.empty())
    return "peer check: same-user: this host's own user cannot be read, so every connection is "
           "refused";
  return "peer check: same-user: only connections of " + who(own) + " are served";
}

owner_tables system_owner_tables() {
  return [] {
    // Shared because std::function copies its callable: copies of the source then look up in the
    // same snapshot, which lives as long as the last of them.
    auto snapshot = std::make_shared<connections_snapshot>();
    return owner_source([snapshot](const boost::asio::ip::tcp::endpoint& remote,
                                   const boost::asio::ip::tcp::endpoint& local) {
      return snapshot->owner_of(remote, local);
    });
  };
}

peer_checker::peer_checker(owner_tables tables, process_identity own, unsigned threads)
    : tables_(std::move(tables)), own_(std::move(own)) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
}

peer_checker::~peer_checker() {
  {
    // Set under the lock so that a thread between testing stopping_ and falling asleep cannot miss
    // the wake-up.
    mutex_lock held(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) {
    // Never the case while check()'s callers keep their promise; a thread cannot wait for itself.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void peer_checker::check(const boost::asio::ip::tcp::endpoint& remote,
                         const boost::asio::ip::tcp::endpoint& local, done_function done) {
  {
    mutex_lock held(lock_);
    waiting_.push_back({remote, local, std::move(done)});
  }
  changed_.notify_one();
}

void peer_checker::serve() {
  for (;;) {
    std::vector<job> batch;
    {
      mutex_lock held(lock_);
      while (waiting_.empty() && !stopping_) changed_.wait(lock_);
      // Tested before jobs are taken: queued jobs are dropped without calling done, while a batch
      // already taken runs to its end.
      if (stopping_) return;
      // Emptying the queue before the snapshot is taken matters, as a connection made after a
      // snapshot would be missing from it.
      batch.swap(waiting_);
    }
    // Taken after every request of the batch has arrived.
    const owner_source source = tables_();
    for (job& j : batch) {
      // Moved into the loop so that what the callback holds is released after its own verdict, not
      // when the whole batch ends.
      done_function done = std::move(j.done);
      done(decide_peer(source, j.remote, j.local, own_));
    }
  }
}

}  // namespace wshost
}  // namespace zelkapp
