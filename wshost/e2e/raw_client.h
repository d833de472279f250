// Job: a WebSocket client for the end-to-end tests that writes bytes exactly as a test lays them
// out and reads the host's handshake answer and its (unmasked) frames. Each operation is bounded
// in time.
// Owner: one test coroutine.
// Threads: that coroutine's; no lock.
#ifndef ZELKAPP_WSHOST_E2E_RAW_CLIENT_H_
#define ZELKAPP_WSHOST_E2E_RAW_CLIENT_H_

#include <string>

#include "wshost/e2e/client.h"
#include "wshost/stream/testing/client_frames.h"

namespace zelkapp {
namespace e2e {

// A GET upgrade request for "/" with Host 127.0.0.1:port and this Origin.
std::string upgrade_request(unsigned short port, const std::string& origin);

// A message from the host, its fragments joined, or a control frame.
struct host_message {
  int opcode = -1;
  std::string payload;
  // For a close frame: its code, or -1 when it has none.
  int close_code() const;
};

// Writes the upgrade request and frames in one write or split anywhere, and close codes that a
// well-behaved library would refuse to send.
class raw_client {
 public:
  explicit raw_client(net::any_io_executor ex);

  net::awaitable<beast::error_code> connect(unsigned short port);
  // The client's own port, once connected.
  unsigned short local_port();
  net::awaitable<beast::error_code> write(const std::string& bytes);
  // Reads the host's answer to the upgrade request; its status, 0 on error.
  net::awaitable<unsigned> read_handshake();
  net::awaitable<beast::error_code> read_message(host_message& message);

 private:
  // One frame; fin tells whether it ends its message.
  net::awaitable<beast::error_code> read_frame(int& opcode, bool& fin, std::string& payload);
  // Reads until in_ holds at least n bytes.
  net::awaitable<beast::error_code> fill(std::size_t n);

  beast::tcp_stream stream_;
  std::string in_;  // read from the host and not yet taken apart
};

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_RAW_CLIENT_H_
