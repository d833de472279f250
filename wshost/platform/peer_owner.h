// Job: who is at the other end of an accepted loopback connection: the process that owns that
// end, its user (a SID) and its session, as the system's table of connections tells it, and the
// same of this host's own process.
// Owner: the caller owns the results and each connections_snapshot.
// Threads: any, a snapshot used by one thread at a time; a lookup may take long (20 ms and more
// under Wine), so the host runs it on a thread that no connection's network work waits for.
#ifndef ZELKAPP_WSHOST_PLATFORM_PEER_OWNER_H_
#define ZELKAPP_WSHOST_PLATFORM_PEER_OWNER_H_

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelkapp {
namespace wshost {

// A process's user and session.
struct process_identity {
  std::string sid;  // "S-1-5-21-...", the token's user
  std::uint32_t session = 0;
};

// What the lookup of one connection's other end found.
struct peer_owner {
  enum class outcome {
    found,          // identity holds the owner's user and session
    lookup_failed,  // no table, no row for the end, or nothing to look up on this system
    owner_zero,     // the row names process 0 (under Wine: a native program, another prefix)
    open_denied,    // the process may not be opened (another user's, on Windows)
    open_failed,    // the process could not be opened for another reason
    token_failed,   // its token, user or session could not be read
  };
  outcome result = outcome::lookup_failed;
  std::uint32_t process = 0;
  process_identity identity;
  // What failed, for the log: "GetExtendedTcpTable failed (error 122)", "no row for the end".
  std::string detail;
};

// Whether this system can tell who owns a connection at all; false natively.
bool peer_owner_lookup_available();

// The system's tables of connections as of one moment, in which several connections are looked
// up: under Wine each table costs milliseconds, and the connections that arrived while the last
// lookup ran share the next one.
class connections_snapshot {
 public:
  // Takes the IPv4 table; the IPv6 one once a lookup needs it.
  connections_snapshot();

  // The owner of the connection whose other end is remote and whose end here
  // is local: the row whose own end is remote and whose other end is local,
  // in the IPv4 table, then in the IPv6 one (where a dual-stack client's
  // ::ffff:127.0.0.1 connections are).
  peer_owner owner_of(const boost::asio::ip::tcp::endpoint& remote,
                      const boost::asio::ip::tcp::endpoint& local);

 private:
  // The process of the row found; false with what failed.
  bool owning_process(const boost::asio::ip::tcp::endpoint& remote,
                      const boost::asio::ip::tcp::endpoint& local, std::uint32_t& process,
                      std::string& detail);

  struct table {
    bool taken = false;
    unsigned long error = 0;          // the system's, when the table could not be had
    std::vector<unsigned char> rows;  // as the system gives them
  };
  table v4_;
  table v6_;
  // What each process found so far turned out to be.
  std::map<std::uint32_t, peer_owner> processes_;
};

// The same in a snapshot of its own.
peer_owner find_peer_owner(const boost::asio::ip::tcp::endpoint& remote,
                           const boost::asio::ip::tcp::endpoint& local);

// This process's user and session; empty sid when they cannot be read.
process_identity own_identity();

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_PLATFORM_PEER_OWNER_H_
