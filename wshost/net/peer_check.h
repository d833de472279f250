// Job: who may connect: the verdict on a connection from the owner of its other end (same user
// and session as this host: served; anything else: refused, with a reason for the log), and the
// threads that look the owners up, apart from the network threads.
// Owner: the connection context owns the checker; decide_peer is a pure function.
// Threads: check() from any thread (a connection's strand); the lookups and their done
// callbacks on the checker's own threads, which hand the verdict back to the connection;
// `lock_` guards the jobs waiting.
#ifndef ZELKAPP_WSHOST_NET_PEER_CHECK_H_
#define ZELKAPP_WSHOST_NET_PEER_CHECK_H_

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "wshost/config/settings.h"
#include "wshost/platform/peer_owner.h"

namespace zelkapp {
namespace wshost {

struct peer_verdict {
  bool served = false;
  // Why it is refused, naming at most the user's SID and the session: "user S-1-5-21-...-1002
  // in session 2 is not this host's user".
  std::string reason;
};

// Finds the owner of a connection (find_peer_owner, or a stand-in in tests).
using owner_source = std::function<peer_owner(const boost::asio::ip::tcp::endpoint& remote,
                                              const boost::asio::ip::tcp::endpoint& local)>;

// Served only when the source finds the owner and it runs as own's user in own's session; a
// lookup that fails, process 0, a process that may not be opened or whose token cannot be read
// are refused, and so is every owner found when own is unknown (empty sid).
peer_verdict decide_peer(const owner_source& source, const boost::asio::ip::tcp::endpoint& remote,
                         const boost::asio::ip::tcp::endpoint& local, const process_identity& own);

// The banner's line on the check.
std::string peer_check_banner(const host_settings& settings, const process_identity& own);

// One snapshot of the connections tables to look owners up in: find_peer_owner over a
// connections_snapshot, or a stand-in in tests.
using owner_tables = std::function<owner_source()>;

// The owner source of the host: each call takes a snapshot of its own.
owner_tables system_owner_tables();

class peer_checker {
 public:
  using done_function = std::function<void(peer_verdict)>;

  // threads: how many batches of lookups run at once.
  peer_checker(owner_tables tables, process_identity own, unsigned threads);
  // Waits for the lookups running now; those still waiting are dropped.
  ~peer_checker();
  peer_checker(const peer_checker&) = delete;
  peer_checker& operator=(const peer_checker&) = delete;

  // Looks the owner up on the checker's threads and calls done(peer_verdict) there: every
  // connection that waits when a thread is free shares one snapshot of the tables. done hands
  // the verdict on to its connection's strand, moving what it holds of the connection along
  // (the checker's threads must not hold the last reference to what owns the checker).
  void check(const boost::asio::ip::tcp::endpoint& remote,
             const boost::asio::ip::tcp::endpoint& local, done_function done);

 private:
  struct job {
    boost::asio::ip::tcp::endpoint remote;
    boost::asio::ip::tcp::endpoint local;
    done_function done;
  };
  // A thread's loop: takes every job waiting, looks them up in one snapshot.
  void serve();

  const owner_tables tables_;
  const process_identity own_;
  mutex lock_;
  wait_condition changed_;  // a job queued, or stopping
  std::vector<job> waiting_ ZELK_GUARDED_BY(lock_);
  bool stopping_ ZELK_GUARDED_BY(lock_) = false;
  std::vector<std::thread> threads_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_PEER_CHECK_H_
