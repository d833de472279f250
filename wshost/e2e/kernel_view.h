// Job: what the kernel shows of a host from outside, read from /proc: the TCP connections on its
// port with their unsent bytes, and a process's resident memory and descendants. The same for the
// native host and for the host under Wine, whose sockets and memory are those of a Linux process.
// Owner: none; plain functions over files the kernel writes, nothing is kept.
// Threads: any; no lock.
#ifndef ZELKAPP_WSHOST_E2E_KERNEL_VIEW_H_
#define ZELKAPP_WSHOST_E2E_KERNEL_VIEW_H_

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace zelkapp {
namespace e2e {

struct tcp_connection {
  unsigned short local_port = 0;
  unsigned short remote_port = 0;
  int state = 0;             // the kernel's number, see state_name
  std::size_t tx_queue = 0;  // bytes written but not yet acknowledged by the peer
  std::size_t rx_queue = 0;  // bytes received but not yet read by the program
};

// Every TCP socket of /proc/net/tcp and /proc/net/tcp6.
std::vector<tcp_connection> tcp_connections();
// The connections whose local port is local_port and whose peer's port is in
// remote_ports; one in TIME_WAIT has ended and is left out.
std::vector<tcp_connection> connections_between(unsigned short local_port,
                                                const std::set<unsigned short>& remote_ports);
std::string state_name(int state);

// VmRSS in KiB; -1 when the process is gone or the line is missing.
long resident_kib(pid_t pid);
// The command line with its arguments joined by spaces; empty when gone.
std::string command_line(pid_t pid);
// Every live process below pid, children before grandchildren.
std::vector<pid_t> descendants(pid_t pid);

}  // namespace e2e
}  // namespace zelkapp

#endif  // ZELKAPP_WSHOST_E2E_KERNEL_VIEW_H_
