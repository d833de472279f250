#include "wshost/net/peer_check.h"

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
      if (own.sid.empty()) return {false, "this host's own user cannot be read"};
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

peer_checker::peer_checker(owner_source source, process_identity own, unsigned threads)
    : source_(std::move(source)), own_(std::move(own)), pool_(threads) {}

peer_checker::~peer_checker() {
  pool_.stop();
  pool_.join();
}

}  // namespace wshost
}  // namespace zelkapp
