// Job: who may connect: the verdict on a connection from the owner of its other end (same user
// and session as this host: served; anything else: refused, with a reason for the log), and the
// threads that look the owners up, apart from the network threads.
// Owner: the connection context owns the checker; decide_peer is a pure function.
// Threads: check() from any thread (a connection's strand); the lookups and their done
// callbacks on the checker's own threads, which hand the verdict back to the connection.
#ifndef ZELKAPP_WSHOST_NET_PEER_CHECK_H_
#define ZELKAPP_WSHOST_NET_PEER_CHECK_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <string>
#include <utility>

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

class peer_checker {
 public:
  // threads: how many lookups run at once.
  peer_checker(owner_source source, process_identity own, unsigned threads);
  // Waits for the lookup running now; those still queued are dropped.
  ~peer_checker();
  peer_checker(const peer_checker&) = delete;
  peer_checker& operator=(const peer_checker&) = delete;

  // Looks the owner up on the checker's threads and calls done(peer_verdict) there. done hands
  // the verdict on to its connection's strand, moving what it holds of the connection along
  // (the checker's threads must not hold the last reference to what owns the checker).
  template <typename Done>
  void check(boost::asio::ip::tcp::endpoint remote, boost::asio::ip::tcp::endpoint local,
             Done done) {
    boost::asio::post(pool_, [this, remote, local, done = std::move(done)]() mutable {
      done(decide_peer(source_, remote, local, own_));
    });
  }

 private:
  const owner_source source_;
  const process_identity own_;
  boost::asio::thread_pool pool_;
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_PEER_CHECK_H_
