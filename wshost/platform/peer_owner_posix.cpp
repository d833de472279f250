// Natively the host has no table that names a connection's process and its
// Windows user and session: every lookup fails, so that same-user refuses
// every connection rather than serving one it cannot tell apart.
#include "wshost/platform/peer_owner.h"

namespace zelkapp {
namespace wshost {

bool peer_owner_lookup_available() { return false; }

connections_snapshot::connections_snapshot() = default;

peer_owner connections_snapshot::owner_of(const boost::asio::ip::tcp::endpoint&,
                                          const boost::asio::ip::tcp::endpoint&) {
  peer_owner owner;
  owner.result = peer_owner::outcome::lookup_failed;
  owner.detail = "this build cannot tell who owns a connection";
  return owner;
}

peer_owner find_peer_owner(const boost::asio::ip::tcp::endpoint& remote,
                           const boost::asio::ip::tcp::endpoint& local) {
  return connections_snapshot().owner_of(remote, local);
}

process_identity own_identity() { return {}; }

}  // namespace wshost
}  // namespace zelkapp
