/*
 * Reads text files under /proc afresh on each call and turns them into sockets, process figures
 * and a process tree. Socket queries go through read_table, which splits the rows, and port_of,
 * which decodes the addresses; connections_between then filters that list. The tree is built from
 * one pass over the process folders, so processes that start or end meanwhile may be missed.
 */
#include "wshost/e2e/kernel_view.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace zelkapp {
namespace e2e {

namespace fs = std::filesystem;

namespace {

// "0100007F:1F90" or the longer IPv6 form: the port is the hex after ':'.
unsigned short port_of(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  // Base 16: "1F90" gives 8080.
  return static_cast<unsigned short>(std::stoul(address.substr(colon + 1), nullptr, 16));
}

void read_table(const char* path, std::vector<tcp_connection>& out) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local rem st tx_queue:rx_queue ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    // A row with fewer than five fields is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    tcp_connection c;
    c.local_port = port_of(local);
    c.remote_port = port_of(remote);
    c.state = static_cast<int>(std::stoul(state, nullptr, 16));
    const auto colon = queues.find(':');
    // Both halves are hex: "00000010:00000000" gives 16 unsent bytes and 0 unread.
    c.tx_queue = std::stoul(queues.substr(0, colon), nullptr, 16);
    c.rx_queue = std::stoul(queues.substr(colon + 1), nullptr, 16);
    out.push_back(c);
  }
}

// Must agree with the position of "TIME_WAIT" in state_name's table.
constexpr int time_wait = 6;

pid_t parent_of(const fs::path& proc_dir) {
  std::ifstream in(proc_dir / "stat");
  std::string text;
  std::getline(in, text);
  // pid (comm) state ppid ...; comm may hold spaces and parentheses.
  const auto end_of_comm = text.rfind(')');
  // Searching from the end copes with a name that holds ')': "42 (a) b) S 7" leaves " S 7", hence
  // parent 7. A process that has gone yields empty text and so -1.
  if (end_of_comm == std::string::npos) return -1;
  std::istringstream rest(text.substr(end_of_comm + 1));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

}  // namespace

std::vector<tcp_connection> tcp_connections() {
  std::vector<tcp_connection> all;
  read_table("/proc/net/tcp", all);
  read_table("/proc/net/tcp6", all);
  return all;
}

std::vector<tcp_connection> connections_between(unsigned short local_port,
                                                const std::set<unsigned short>& remote_ports) {
  std::vector<tcp_connection> found;
  for (const tcp_connection& c : tcp_connections()) {
    if (c.local_port == local_port && remote_ports.count(c.remote_port) > 0 && c.state != time_wait)
      found.push_back(c);
  }
  return found;
}

std::string state_name(int state) {
  static const char* const names[] = {"?",          "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                      "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                      "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
  // The number is the index into the names, 0 to 11; anything outside gives "?".
  if (state < 0 || state >= static_cast<int>(sizeof names / sizeof names[0])) return "?";
  return names[state];
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // stol skips the padding and stops before the unit, so "VmRSS:   1234 kB" gives 1234.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& ch : text) {
    // The kernel ends each argument with a NUL; the one after the last argument becomes a trailing
    // space, trimmed below.
    if (ch == '\0') ch = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<pid_t> descendants(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Only the all-digit names in /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since the listing is filed under parent -1, out of reach of a real pid.
    children.emplace(parent_of(e.path()), static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> level{pid};
  // Goes down one generation per round: if 10 started 11 and 12, and 11 started 13, the rounds add
  // 11 and 12, then 13. The starting pid itself is not in the result.
  while (!level.empty()) {
    std::vector<pid_t> next;
    for (pid_t p : level) {
      const auto range = children.equal_range(p);
      for (auto it = range.first; it != range.second; ++it) next.push_back(it->second);
    }
    found.insert(found.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return found;
}

}  // namespace e2e
}  // namespace zelkapp
