#include "bench/load/connection_pool.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <exception>
#include <thread>

namespace zelkapp {
namespace bench {

namespace {

constexpr auto use_error = net::as_tuple(net::use_awaitable);

// No time-outs of the stream's own: every phase has its one limit.
websocket::stream_base::timeout no_timeouts() {
  return websocket::stream_base::timeout{websocket::stream_base::none(),
                                         websocket::stream_base::none(), false};
}

net::awaitable<void> open_one(connection& c, unsigned short port) {
  tcp::socket& socket = c.ws.next_layer();
  const tcp::endpoint to(net::ip::make_address_v4("127.0.0.1"), port);
  auto [ec] = co_await socket.async_connect(to, use_error);
  if (ec) co_return;
  socket.set_option(tcp::no_delay(true), ec);
  c.ws.set_option(no_timeouts());
  // The host takes pages from its own origin only.
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  c.ws.set_option(websocket::stream_base::decorator(
      [origin](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto [handshake_ec] = co_await c.ws.async_handshake(host, "/", use_error);
  c.open = !handshake_ec;
}

// One of at_once lanes of handshakes: every step-th connection from first.
net::awaitable<void> open_some(std::vector<connection*> some, unsigned short port) {
  for (connection* c : some) co_await open_one(*c, port);
}

net::awaitable<void> close_one(connection& c) {
  // A page that does not answer the close is cut afterwards all the same.
  co_await c.ws.async_close(websocket::close_code::normal, use_error);
  c.open = false;
}

}  // namespace

struct connection_pool::lane {
  net::io_context ioc{1};
  std::vector<std::unique_ptr<connection>> connections;

  // Ends every operation of this thread's connections.
  void cut() {
    for (auto& c : connections) {
      beast::error_code ignored;
      c->ws.next_layer().close(ignored);
      c->open = false;
    }
  }
};

connection_pool::connection_pool(int threads, unsigned short port) : port_(port) {
  for (int i = 0; i < threads; ++i) lanes_.push_back(std::make_unique<lane>());
}

connection_pool::~connection_pool() = default;

connection& connection_pool::at(int index) {
  const auto n = static_cast<std::size_t>(threads());
  const auto i = static_cast<std::size_t>(index);
  return *lanes_[i % n]->connections[i / n];
}

bool connection_pool::run_phase(const jobs_of& jobs, std::chrono::milliseconds limit) {
  std::atomic<bool> timed_out{false};
  std::vector<std::thread> threads;
  for (auto& each : lanes_) {
    threads.emplace_back([&jobs, &timed_out, limit, &l = *each] {
      net::steady_timer deadline(l.ioc);
      deadline.expires_after(limit);
      deadline.async_wait([&](beast::error_code ec) {
        if (ec) return;
        timed_out = true;
        l.cut();
      });
      std::vector<net::awaitable<void>> work = jobs(l);
      std::size_t running = work.size();
      for (auto& job : work) {
        net::co_spawn(l.ioc, std::move(job), [&](std::exception_ptr) {
          if (--running == 0) deadline.cancel();
        });
      }
      if (running == 0) deadline.cancel();
      l.ioc.restart();
      l.ioc.run();
    });
  }
  for (std::thread& t : threads) t.join();
  return !timed_out;
}

int connection_pool::open(int count, int at_once, std::chrono::seconds limit) {
  const int n = threads();
  for (int i = 0; i < count; ++i) {
    lane& l = *lanes_[static_cast<std::size_t>(i % n)];
    l.connections.push_back(std::make_unique<connection>(l.ioc, i, i % n));
  }
  const std::size_t per_lane = static_cast<std::size_t>(std::max(1, at_once / n));
  const unsigned short port = port_;
  run_phase(
      [per_lane, port](lane& l) {
        std::vector<std::vector<connection*>> groups(std::min(per_lane, l.connections.size()));
        for (std::size_t i = 0; i < l.connections.size(); ++i) {
          groups[i % groups.size()].push_back(l.connections[i].get());
        }
        std::vector<net::awaitable<void>> work;
        for (auto& g : groups) work.push_back(open_some(std::move(g), port));
        return work;
      },
      limit);
  int opened = 0;
  for (auto& l : lanes_) {
    opened += static_cast<int>(std::count_if(l->connections.begin(), l->connections.end(),
                                             [](const auto& c) { return c->open; }));
  }
  return opened;
}

bool connection_pool::drive(const task& work, std::chrono::milliseconds limit) {
  return run_phase(
      [&work](lane& l) {
        std::vector<net::awaitable<void>> jobs;
        for (auto& c : l.connections) {
          if (c->open) jobs.push_back(work(*c));
        }
        return jobs;
      },
      limit);
}

void connection_pool::close(std::chrono::seconds limit) {
  run_phase(
      [](lane& l) {
        std::vector<net::awaitable<void>> jobs;
        for (auto& c : l.connections) {
          if (c->open) jobs.push_back(close_one(*c));
        }
        return jobs;
      },
      limit);
  for (auto& l : lanes_) l->cut();
}

}  // namespace bench
}  // namespace zelkapp
