// Job: what each connection reaches beyond its socket: settings, module, open connections,
// handoff.
// Owner: the server, shared with each connection, which a handler may keep past the server.
// Threads: any; fixed once the server listens, but for the atomics.
#ifndef ZELKAPP_WSHOST_NET_CONNECTION_CONTEXT_H_
#define ZELKAPP_WSHOST_NET_CONNECTION_CONTEXT_H_

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wshost/config/settings.h"
#include "wshost/module/module_runner.h"
#include "wshost/net/open_connections.h"
#include "wshost/net/peer_check.h"
#include "wshost/net/port_range.h"
#include "wshost/platform/start_facts.h"
#include "wshost/stream/send_stream.h"

namespace zelkapp {
namespace wshost {

struct connection_context {
  // settings, facts and module outlive every connection, and so the io_context.
  connection_context(boost::asio::io_context& ioc, module_runner& module,
                     const host_settings& settings, const start_facts& facts);
  connection_context(const connection_context&) = delete;
  connection_context& operator=(const connection_context&) = delete;

  // The /health document as of now.
  std::string health() const;
  std::uint64_t next_id() { return ++last_id_; }

  const host_settings& settings;
  const start_facts& facts;
  module_runner& module;
  const std::shared_ptr<open_connections> registry;
  // The network threads', outside any strand: where socket writes end.
  const boost::asio::any_io_executor network;
  write_handoff handoff;
  // The --listen address; the port and the origins the server accepts are
  // set by listen(), before the first connection.
  const boost::asio::ip::address address;
  unsigned short port = 0;
  // The range of --port/--ports and the ports of it that other programs held.
  port_range ports;
  std::vector<unsigned short> ports_taken;
  std::vector<std::string> allowed_origins;
  // How many sweeps of stalled reads have begun.
  std::atomic<unsigned> read_sweeps{0};
  // Who is connecting: the owner of each connection's other end is looked up
  // on threads of its own; null with peer-check = off.
  const std::unique_ptr<peer_checker> peers;
  // Writes a refusal at most once in a while with its count (a flood of
  // refused connections writes few lines); from any thread. Set by the
  // server, which outlives every connection that reads their first request.
  std::function<void(const std::string&)> log_refusal;

 private:
  std::atomic<std::uint64_t> last_id_{0};
};

}  // namespace wshost
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_NET_CONNECTION_CONTEXT_H_
