// bench_load: a closed-loop load generator for a WebSocket server on the
// loopback, the native driver of the benchmarks. Every mode opens its
// connections first (with the host's own Origin, http://127.0.0.1:PORT), then:
//   rps     each connection sends its next request when the reply arrives;
//           after --warmup seconds it counts replies for --seconds and prints
//           requests/s and the p50/p99 latency of the counted ones;
//   notice  sends --trigger on the first connection, --rounds times, and
//           measures until every connection has a message holding --expect;
//   idle    holds the connections open for --hold seconds.
// --rss-pid reads that process's resident memory before and after opening.
// Prints a line of key=value pairs per figure (memory, then the mode's); exits
// with 1 when a connection did not open, a round did not finish, or a reply
// lacked --expect.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/load/connection_pool.h"

namespace {

using namespace zelkapp::bench;
using clock_type = std::chrono::steady_clock;
constexpr auto use_error = net::as_tuple(net::use_awaitable);

struct options {
  std::string mode;
  int port = 0;
  int connections = 1;
  int threads = 4;
  int open_at_once = 32;
  double warmup = 1;
  double seconds = 3;
  double hold = 1;
  int rounds = 3;
  int rss_pid = 0;
  std::string message = R"({"call_cmd_id":"1","zelk_func_name":"SOF_GetVersion","param":[]})";
  std::string expect;
  std::string trigger;
};

// One table of the settings: name, and where its value goes.
bool apply(options& o, const std::string& name, const std::string& value) {
  const std::map<std::string, std::function<void()>> setters = {
      {"--port", [&] { o.port = std::atoi(value.c_str()); }},
      {"--connections", [&] { o.connections = std::atoi(value.c_str()); }},
      {"--threads", [&] { o.threads = std::atoi(value.c_str()); }},
      {"--open-at-once", [&] { o.open_at_once = std::atoi(value.c_str()); }},
      {"--warmup", [&] { o.warmup = std::atof(value.c_str()); }},
      {"--seconds", [&] { o.seconds = std::atof(value.c_str()); }},
      {"--hold", [&] { o.hold = std::atof(value.c_str()); }},
      {"--rounds", [&] { o.rounds = std::atoi(value.c_str()); }},
      {"--rss-pid", [&] { o.rss_pid = std::atoi(value.c_str()); }},
      {"--message", [&] { o.message = value; }},
      {"--expect", [&] { o.expect = value; }},
      {"--trigger", [&] { o.trigger = value; }},
  };
  const auto it = setters.find(name);
  if (it == setters.end()) return false;
  it->second();
  return true;
}

bool parse(int argc, char** argv, options& o) {
  if (argc < 2) return false;
  o.mode = argv[1];
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc || !apply(o, argv[i], argv[i + 1])) return false;
  }
  const bool known = o.mode == "rps" || o.mode == "notice" || o.mode == "idle";
  const bool needs_trigger = o.mode == "notice";
  return known && o.port > 0 && o.port < 65536 && o.connections >= 1 && o.threads >= 1 &&
         o.open_at_once >= 1 && o.seconds > 0 && o.warmup >= 0 &&
         (!needs_trigger || (!o.trigger.empty() && !o.expect.empty() && o.rounds >= 1));
}

// VmRSS of a process in KiB, 0 when it cannot be read.
long resident_kib(int pid) {
  if (pid <= 0) return 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// A flat buffer holds its bytes in one piece.
std::string_view text_of(const beast::flat_buffer& buffer) {
  return std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size());
}

double ms_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::chrono::milliseconds ms(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// What one thread's connections counted; each thread has its own.
struct thread_tally {
  std::vector<double> latencies_ms;
  long unexpected = 0;
  long failed = 0;
};

int run_rps(connection_pool& pool, const options& o) {
  std::vector<thread_tally> tallies(static_cast<std::size_t>(pool.threads()));
  const auto start = clock_type::now();
  const auto counted_from = start + ms(o.warmup);
  const auto end = counted_from + ms(o.seconds);
  const std::string& message = o.message;
  const std::string& expect = o.expect;
  pool.drive(
      [&](connection& c) -> net::awaitable<void> {
        thread_tally& tally = tallies[static_cast<std::size_t>(c.thread)];
        c.ws.text(true);
        for (;;) {
          const auto sent = clock_type::now();
          if (sent >= end) break;
          auto [write_ec, written] = co_await c.ws.async_write(net::buffer(message), use_error);
          c.buffer.clear();
          auto [read_ec, read] = co_await c.ws.async_read(c.buffer, use_error);
          if (write_ec || read_ec) {
            ++tally.failed;
            break;
          }
          const auto received = clock_type::now();
          if (received < counted_from || received >= end) continue;
          tally.latencies_ms.push_back(ms_between(sent, received));
          if (!expect.empty() && text_of(c.buffer).find(expect) == std::string_view::npos) {
            ++tally.unexpected;
          }
        }
      },
      ms(o.warmup + o.seconds + 20));
  std::vector<double> all;
  long unexpected = 0, failed = 0;
  for (const thread_tally& t : tallies) {
    all.insert(all.end(), t.latencies_ms.begin(), t.latencies_ms.end());
    unexpected += t.unexpected;
    failed += t.failed;
  }
  std::printf(
      "rps connections=%d requests=%zu seconds=%.3f rps=%.1f p50_ms=%.3f p99_ms=%.3f "
      "unexpected=%ld failed=%ld\n",
      o.connections, all.size(), o.seconds, static_cast<double>(all.size()) / o.seconds,
      percentile(all, 0.5), percentile(all, 0.99), unexpected, failed);
  return unexpected == 0 && failed == 0 ? 0 : 1;
}

// One round: the trigger goes out on connection 0 once every connection is
// reading; each connection notes when its first message holding expect came.
bool notice_round(connection_pool& pool, const options& o, std::vector<double>& delays_ms) {
  std::vector<clock_type::time_point> arrived(static_cast<std::size_t>(o.connections));
  std::vector<char> got(static_cast<std::size_t>(o.connections), 0);
  clock_type::time_point sent{};
  const bool finished = pool.drive(
      [&](connection& c) -> net::awaitable<void> {
        if (c.index == 0) {
          // Lets every other thread start its reads first.
          net::steady_timer pause(co_await net::this_coro::executor);
          pause.expires_after(std::chrono::milliseconds(200));
          co_await pause.async_wait(use_error);
          c.ws.text(true);
          sent = clock_type::now();
          auto [ec, n] = co_await c.ws.async_write(net::buffer(o.trigger), use_error);
          if (ec) co_return;
        }
        for (;;) {
          c.buffer.clear();
          auto [ec, n] = co_await c.ws.async_read(c.buffer, use_error);
          if (ec) co_return;
          if (text_of(c.buffer).find(o.expect) != std::string_view::npos) break;
        }
        arrived[static_cast<std::size_t>(c.index)] = clock_type::now();
        got[static_cast<std::size_t>(c.index)] = 1;
      },
      std::chrono::seconds(30));
  delays_ms.clear();
  for (std::size_t i = 0; i < arrived.size(); ++i) {
    if (got[i]) delays_ms.push_back(ms_between(sent, arrived[i]));
  }
  return finished && static_cast<int>(delays_ms.size()) == o.connections;
}

int run_notice(connection_pool& pool, const options& o) {
  std::vector<double> lasts, medians;
  std::vector<double> delays;
  bool complete = true;
  for (int r = 0; r < o.rounds && complete; ++r) {
    complete = notice_round(pool, o, delays);
    if (delays.empty()) break;
    lasts.push_back(*std::max_element(delays.begin(), delays.end()));
    medians.push_back(percentile(delays, 0.5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::printf(
      "notice connections=%d rounds=%zu last_ms=%.3f p50_ms=%.3f last_max_ms=%.3f "
      "missing=%d\n",
      o.connections, lasts.size(), percentile(lasts, 0.5), percentile(medians, 0.5),
      lasts.empty() ? 0.0 : *std::max_element(lasts.begin(), lasts.end()),
      complete ? 0 : o.connections - static_cast<int>(delays.size()));
  return complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: bench_load rps|notice|idle --port P [--connections C] [--threads T]\n"
                 "  [--open-at-once N] [--rss-pid PID]\n"
                 "  rps: [--warmup S] [--seconds S] [--message TEXT] [--expect TEXT]\n"
                 "  notice: --trigger TEXT --expect TEXT [--rounds R]\n"
                 "  idle: [--hold S]\n");
    return 2;
  }
  const int threads = std::min(o.threads, o.connections);
  connection_pool pool(threads, static_cast<unsigned short>(o.port));
  const long rss_before = resident_kib(o.rss_pid);
  const int opened = pool.open(o.connections, o.open_at_once, std::chrono::seconds(120));
  if (opened < o.connections) {
    std::printf("error connections=%d opened=%d\n", o.connections, opened);
    pool.close(std::chrono::seconds(5));
    return 1;
  }
  // The host finishes its part of each opening (on_open) meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (o.rss_pid > 0) {
    const long rss_open = resident_kib(o.rss_pid);
    std::printf(
        "memory connections=%d rss_before_kib=%ld rss_open_kib=%ld per_connection_kib=%.3f\n",
        o.connections, rss_before, rss_open,
        static_cast<double>(rss_open - rss_before) / o.connections);
    std::fflush(stdout);
  }
  int status = 0;
  if (o.mode == "rps") {
    status = run_rps(pool, o);
  } else if (o.mode == "notice") {
    status = run_notice(pool, o);
  } else {
    std::printf("open connections=%d\n", o.connections);
    std::fflush(stdout);
    std::this_thread::sleep_for(ms(o.hold));
  }
  pool.close(std::chrono::seconds(10));
  return status;
}
