// The owner of a loopback connection's other end, from the system's table
// of connections with their processes (TCP_TABLE_OWNER_PID_CONNECTIONS:
// connections only, which costs a fraction of the table with listeners),
// then that process's token. Under Wine the table names the process of a
// Windows client of the same prefix once it has sent on the socket, and
// process 0 for a native client or one of another prefix.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/text_encoding.h"
#include "common/win32_handles.h"
#include "wshost/platform/peer_owner.h"

namespace zelkapp {
namespace wshost {
namespace {

using tcp = boost::asio::ip::tcp;

// The connections of one address family with their owners; empty with the error when the table
// cannot be had. Each call costs milliseconds under Wine, so the table is asked for once, into a
// buffer the size of the last one and some, rather than once for its size and again.
std::vector<unsigned char> connections_table(ULONG family, DWORD& error) {
  static std::atomic<DWORD> last_size{16384};
  DWORD size = last_size.load() + 4096;
  std::vector<unsigned char> table(size);
  // Connections come and go between a call that finds the buffer short and the next.
  for (int attempt = 0; attempt < 4; ++attempt) {
    error =
        GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (error == NO_ERROR) {
      last_size = std::max(last_size.load(), size);
      return table;
    }
    if (error != ERROR_INSUFFICIENT_BUFFER) break;
    size += 4096;
    table.assign(size, 0);
  }
  return {};
}

unsigned short port_of(DWORD network_order) {
  return ntohs(static_cast<u_short>(network_order & 0xffff));
}

// The owner of the IPv4 row whose own end is mine and whose other end is theirs; false when the
// table has no such row.
bool find_v4(const std::vector<unsigned char>& data, const boost::asio::ip::address_v4& mine,
             unsigned short my_port, const boost::asio::ip::address_v4& theirs,
             unsigned short their_port, DWORD& process) {
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(data.data());
  const auto mine_bytes = mine.to_bytes();
  const auto theirs_bytes = theirs.to_bytes();
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (port_of(row.dwLocalPort) != my_port || port_of(row.dwRemotePort) != their_port) continue;
    if (std::memcmp(&row.dwLocalAddr, mine_bytes.data(), 4) != 0) continue;
    if (std::memcmp(&row.dwRemoteAddr, theirs_bytes.data(), 4) != 0) continue;
    process = row.dwOwningPid;
    return true;
  }
  return false;
}

bool find_v6(const std::vector<unsigned char>& data, const boost::asio::ip::address_v6& mine,
             unsigned short my_port, const boost::asio::ip::address_v6& theirs,
             unsigned short their_port, DWORD& process) {
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(data.data());
  const auto mine_bytes = mine.to_bytes();
  const auto theirs_bytes = theirs.to_bytes();
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (port_of(row.dwLocalPort) != my_port || port_of(row.dwRemotePort) != their_port) continue;
    if (std::memcmp(row.ucLocalAddr, mine_bytes.data(), 16) != 0) continue;
    if (std::memcmp(row.ucRemoteAddr, theirs_bytes.data(), 16) != 0) continue;
    process = row.dwOwningPid;
    return true;
  }
  return false;
}

boost::asio::ip::address_v6 as_v6(const boost::asio::ip::address& a) {
  return a.is_v6() ? a.to_v6()
                   : boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, a.to_v4());
}

}  // namespace

connections_snapshot::connections_snapshot() {
  DWORD error = NO_ERROR;
  v4_.rows = connections_table(AF_INET, error);
  v4_.error = error;
  v4_.taken = true;
}

// The client's row names the client's end as its own. An IPv4 connection of a dual-stack client
// (::ffff:127.0.0.1) is only in the IPv6 table.
bool connections_snapshot::owning_process(const tcp::endpoint& remote, const tcp::endpoint& local,
                                          std::uint32_t& process, std::string& detail) {
  const boost::asio::ip::address client = remote.address();
  const boost::asio::ip::address host = local.address();
  DWORD found = 0;
  if (client.is_v4() && host.is_v4() && !v4_.rows.empty() &&
      find_v4(v4_.rows, client.to_v4(), remote.port(), host.to_v4(), local.port(), found)) {
    process = found;
    return true;
  }
  if (!v6_.taken) {
    DWORD error = NO_ERROR;
    v6_.rows = connections_table(AF_INET6, error);
    v6_.error = error;
    v6_.taken = true;
  }
  if (!v6_.rows.empty() &&
      find_v6(v6_.rows, as_v6(client), remote.port(), as_v6(host), local.port(), found)) {
    process = found;
    return true;
  }
  const unsigned long error = v4_.error != NO_ERROR ? v4_.error : v6_.error;
  detail = error != NO_ERROR ? "GetExtendedTcpTable failed (error " + std::to_string(error) + ")"
                             : "the connections table has no row for its end";
  return false;
}

namespace {

std::string sid_text(PSID sid) {
  unique_local_memory<wchar_t> text;
  if (!ConvertSidToStringSidW(sid, text.put())) return "";
  return wide_to_utf8(text.get(), std::wcslen(text.get()));
}

// The user of a process's token, as a SID's text; empty when it cannot be read.
std::string token_user(HANDLE process, DWORD& error) {
  unique_win32_handle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.put())) {
    error = GetLastError();
    return "";
  }
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) {
    error = GetLastError();
    return "";
  }
  // DWORD-aligned, as the SID inside it must be.
  std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(),
                           static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &size)) {
    error = GetLastError();
    return "";
  }
  const std::string text = sid_text(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
  if (text.empty()) error = GetLastError();
  return text;
}

// The user and session of a process that the table names.
peer_owner owner_process(std::uint32_t process) {
  peer_owner owner;
  owner.process = process;
  unique_win32_handle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  if (!handle) {
    const DWORD error = GetLastError();
    owner.result = error == ERROR_ACCESS_DENIED ? peer_owner::outcome::open_denied
                                                : peer_owner::outcome::open_failed;
    owner.detail = "OpenProcess failed (error " + std::to_string(error) + ")";
    return owner;
  }
  DWORD error = NO_ERROR;
  owner.identity.sid = token_user(handle.get(), error);
  DWORD session = 0;
  if (owner.identity.sid.empty()) {
    owner.result = peer_owner::outcome::token_failed;
    owner.detail = "its token's user cannot be read (error " + std::to_string(error) + ")";
    return owner;
  }
  if (!ProcessIdToSessionId(process, &session)) {
    owner.result = peer_owner::outcome::token_failed;
    owner.detail = "ProcessIdToSessionId failed (error " + std::to_string(GetLastError()) + ")";
    return owner;
  }
  owner.identity.session = session;
  owner.result = peer_owner::outcome::found;
  return owner;
}

}  // namespace

bool peer_owner_lookup_available() { return true; }

peer_owner find_peer_owner(const tcp::endpoint& remote, const tcp::endpoint& local) {
  return connections_snapshot().owner_of(remote, local);
}

peer_owner connections_snapshot::owner_of(const tcp::endpoint& remote, const tcp::endpoint& local) {
  peer_owner owner;
  std::uint32_t process = 0;
  if (!owning_process(remote, local, process, owner.detail)) {
    owner.result = peer_owner::outcome::lookup_failed;
    return owner;
  }
  owner.process = process;
  if (process == 0) {
    owner.result = peer_owner::outcome::owner_zero;
    return owner;
  }
  // A program that opens several connections at once has them all looked up in one snapshot;
  // its process is opened once.
  const auto known = processes_.find(process);
  if (known != processes_.end()) return known->second;
  owner = owner_process(process);
  processes_.emplace(process, owner);
  return owner;
}

process_identity own_identity() {
  process_identity own;
  DWORD error = NO_ERROR;
  own.sid = token_user(GetCurrentProcess(), error);
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) own.sid.clear();
  own.session = session;
  return own;
}

}  // namespace wshost
}  // namespace zelkapp
