// The host's send as the module uses it: replies from the message threads and
// notices from a thread of the module's own that sends to every open
// connection while holding the module's lock, the lock on_open and on_close
// take too. A stand-in callback table does exactly that, in this process,
// with the real server and real clients: frames must never mix, replies keep
// their order, nothing waits for ever, and no record is used after its
// on_close returned (the sanitizers watch the last part).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/this_coro.hpp>
#include <set>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "host/zelkapp_module.h"
#include "wshost/e2e/client.h"
#include "wshost/e2e/in_process_host.h"
#include "wshost/e2e/soak_ledger.h"

namespace zelkapp {
namespace e2e {
namespace {

using namespace std::chrono_literals;
using net::awaitable;

const std::string& notice = notice_text(key_kind::insert);

// The stand-in module: a registry under one lock, as the real one keeps it.
mutex module_lock;
std::set<const WebSocketServer*> open_records ZELK_GUARDED_BY(module_lock);
std::atomic<int> closes{0};

const char* ZELK_STDCALL fake_open(const WebSocketServer* conn) {
  mutex_lock lk(module_lock);
  open_records.insert(conn);
  return "1";
}
int ZELK_STDCALL fake_message(void*, const WebSocketServer* conn, void*, int code, const char* data,
                              int len) {
  return send_function_of(conn)(conn, code, data, len);  // the request is its own reply
}
void ZELK_STDCALL fake_close(void*, const WebSocketServer* conn) {
  mutex_lock lk(module_lock);
  open_records.erase(conn);
  ++closes;
}
const callback_table fake_table = {sizeof(callback_table), 0,         nullptr, fake_open,
                                   fake_message,           fake_close};

TEST(host_send, keeps_frames_whole_while_notices_and_replies_interleave) {
  // As the host runs: several network threads, and workers on which the
  // replies start their writes; the notices come from a thread of their own.
  in_process_host host(fake_table);
  std::string error;
  ASSERT_TRUE(host.start(error)) << error;

  std::atomic<bool> stop_notices{false};
  std::atomic<int> notices_sent{0};
  std::thread notifier([&] {
    while (!stop_notices) {
      {
        mutex_lock lk(module_lock);
        for (const WebSocketServer* conn : open_records) {
          send_function_of(conn)(conn, 0, notice.c_str(), static_cast<int>(notice.size()));
          ++notices_sent;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  constexpr int clients = 20;
  constexpr int requests = 100;
  std::vector<int> replies_in_order(clients, 0);
  std::vector<int> notices_seen(clients, 0);
  std::vector<std::string> strays;
  const unsigned short port = host.port();
  auto one = [&](int c) -> awaitable<void> {
    ws_client client(co_await net::this_coro::executor);
    if (co_await client.connect(port, own_origin(port))) co_return;
    for (int i = 0; i < requests; ++i) {
      // Long enough to take more than one write of the socket.
      const std::string text = "c" + std::to_string(c) + " r" + std::to_string(i) + " " +
                               std::string(static_cast<std::size_t>(i * 97 % 5000), 'p');
      if (co_await client.send(text)) co_return;
    }
    int next = 0;
    while (next < requests) {
      std::string frame;
      if (co_await client.receive(frame)) co_return;
      if (frame == notice) {
        ++notices_seen[c];
        continue;
      }
      const std::string expected_head = "c" + std::to_string(c) + " r" + std::to_string(next) + " ";
      if (frame.compare(0, expected_head.size(), expected_head) != 0 ||
          frame.size() != expected_head.size() + static_cast<std::size_t>(next * 97 % 5000)) {
        strays.push_back(frame.substr(0, 60));
        co_return;
      }
      replies_in_order[c] = ++next;
    }
    // Some notices arrive before the close, whatever the timing.
    while (notices_seen[c] == 0) {
      std::string frame;
      if (co_await client.receive(frame)) co_return;
      if (frame == notice) ++notices_seen[c];
    }
    co_await client.close();
  };
  net::io_context client_ioc;
  std::string failure;
  try {
    run(client_ioc, run_clients(clients, one), 90s);
  } catch (const std::exception& e) {
    failure = e.what();
  }

  // Every on_close arrives; the notices go on meanwhile.
  for (int i = 0; i < 400 && closes < clients; ++i) std::this_thread::sleep_for(10ms);
  stop_notices = true;
  notifier.join();
  EXPECT_TRUE(host.stop());

  EXPECT_EQ(failure, "");
  EXPECT_EQ(strays, std::vector<std::string>{});
  for (int c = 0; c < clients; ++c) {
    EXPECT_EQ(replies_in_order[c], requests) << "client " << c;
    EXPECT_GT(notices_seen[c], 0) << "client " << c;
  }
  EXPECT_EQ(closes, clients);
  {
    mutex_lock lk(module_lock);
    EXPECT_TRUE(open_records.empty());
  }
  std::printf("[ figures  ] %d notices sent under the module's lock while %d replies went out\n",
              notices_sent.load(), clients * requests);
}

}  // namespace
}  // namespace e2e
}  // namespace zelkapp
