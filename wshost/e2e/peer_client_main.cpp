// peer_client: a Windows client of the host, for the tests and the measurement of who is
// connecting: under Wine the connections table names the process of a Windows program of the
// host's own prefix, which a native client never is.
//   peer_client get PORT PATH      one GET on a new connection: prints its status line and
//                                  body, or "closed without an answer" (exit 1)
//   peer_client bench PORT N [P]   N new connections (P at a time, 4 by default), each one GET
//                                  /health, while one connection served before them sends GET
//                                  /health again and again: prints the time each new connection
//                                  took to its answer and the latency of the served one's
//                                  requests meanwhile, as key=value figures
// Talks to 127.0.0.1 only; every wait is bounded by a 20 s socket timeout.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// A blocking socket to 127.0.0.1:port, INVALID_SOCKET when it cannot connect.
SOCKET connect_to(unsigned short port) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  const DWORD timeout_ms = 20000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  const BOOL no_delay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof no_delay);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool send_all(SOCKET s, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const int n = send(s, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::string get_request(unsigned short port, const std::string& path, bool keep_alive) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: " + (keep_alive ? "keep-alive" : "close") + "\r\n\r\n";
}

// One answer: its head and body, by its Content-Length; false when the connection ends first.
bool read_answer(SOCKET s, std::string& pending, std::string& head, std::string& body) {
  char buffer[16384];
  for (;;) {
    const std::size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = pending.substr(0, end);
      std::size_t length = 0;
      const std::size_t field = head.find("Content-Length: ");
      if (field != std::string::npos) length = std::strtoul(head.c_str() + field + 16, nullptr, 10);
      if (pending.size() >= end + 4 + length) {
        body = pending.substr(end + 4, length);
        pending.erase(0, end + 4 + length);
        return true;
      }
    }
    const int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

int get_command(unsigned short port, const std::string& path) {
  const SOCKET s = connect_to(port);
  if (s == INVALID_SOCKET) {
    std::printf("cannot connect: error %d\n", WSAGetLastError());
    return 2;
  }
  std::string pending, head, body;
  const bool answered =
      send_all(s, get_request(port, path, false)) && read_answer(s, pending, head, body);
  closesocket(s);
  if (!answered) {
    std::printf("closed without an answer\n");
    return 1;
  }
  std::printf("%s\n%s\n", head.substr(0, head.find("\r\n")).c_str(), body.c_str());
  return 0;
}

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

int bench_command(unsigned short port, int connections, int parallel) {
  const SOCKET served = connect_to(port);
  std::string pending, head, body;
  const std::string again = get_request(port, "/health", true);
  if (served == INVALID_SOCKET || !send_all(served, again) ||
      !read_answer(served, pending, head, body)) {
    std::printf("error: the first connection was not served\n");
    return 1;
  }
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::vector<double> latencies;
  std::thread other([&] {
    while (!done) {
      const clock_type::time_point start = clock_type::now();
      if (!send_all(served, again) || !read_answer(served, pending, head, body)) {
        ++failed;
        return;
      }
      latencies.push_back(ms_since(start));
    }
  });
  std::vector<std::vector<double>> times(static_cast<std::size_t>(parallel));
  std::vector<std::thread> openers;
  const clock_type::time_point began = clock_type::now();
  for (int t = 0; t < parallel; ++t) {
    openers.emplace_back([&, t] {
      for (int i = t; i < connections; i += parallel) {
        const clock_type::time_point start = clock_type::now();
        const SOCKET s = connect_to(port);
        std::string p, h, b;
        const bool ok = s != INVALID_SOCKET && send_all(s, get_request(port, "/health", false)) &&
                        read_answer(s, p, h, b);
        if (s != INVALID_SOCKET) closesocket(s);
        if (!ok) {
          ++failed;
          continue;
        }
        times[static_cast<std::size_t>(t)].push_back(ms_since(start));
      }
    });
  }
  for (std::thread& t : openers) t.join();
  const double total_ms = ms_since(began);
  done = true;
  other.join();
  closesocket(served);
  std::vector<double> all;
  for (const auto& v : times) all.insert(all.end(), v.begin(), v.end());
  std::printf(
      "connections=%d parallel=%d failed=%d total_ms=%.1f new_p50_ms=%.2f new_p90_ms=%.2f "
      "other_requests=%zu other_p50_ms=%.2f other_p99_ms=%.2f other_max_ms=%.2f\n",
      connections, parallel, failed.load(), total_ms, percentile(all, 0.5), percentile(all, 0.9),
      latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
      percentile(latencies, 1.0));
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  const std::string command = argc > 1 ? argv[1] : "";
  int status = 2;
  if (command == "get" && argc == 4) {
    status = get_command(static_cast<unsigned short>(std::atoi(argv[2])), argv[3]);
  } else if (command == "bench" && (argc == 4 || argc == 5)) {
    status = bench_command(static_cast<unsigned short>(std::atoi(argv[2])), std::atoi(argv[3]),
                           argc == 5 ? std::max(1, std::atoi(argv[4])) : 4);
  } else {
    std::fputs("usage: peer_client get PORT PATH | bench PORT N [PARALLEL]\n", stderr);
  }
  std::fflush(stdout);
  WSACleanup();
  return status;
}
