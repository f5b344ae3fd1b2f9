// Only this very process may drive the server: the wizard's browser control
// runs inside it (WinINet in-process), so its connections are ours, while
// another account's session, or code of lower integrity in the
// administrator's own session (which UIPI keeps from clicking the elevated
// window), connects from a process of its own. The table of TCP connections
// names the owner of the client's end; nothing in the window's address needs
// to stay secret for this, and nothing can be replayed.
#include "platform/windows/peer.hpp"

// winsock2.h before windows.h, and iphlpapi.h after both.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstddef>
#include <vector>

#include "base/peer.hpp"
#include "platform/windows/system_library.hpp"

namespace {

using GetExtendedTcpTableFunction = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// iphlpapi.dll is no Known DLL: from the system folder by its full path.
GetExtendedTcpTableFunction tcpTableFunction() {
  static const GetExtendedTcpTableFunction function = [] {
    GetExtendedTcpTableFunction f = nullptr;
    lookUpFunction(loadSystemLibrary(L"iphlpapi.dll"), "GetExtendedTcpTable", f);
    return f;
  }();
  return function;
}

}  // namespace

std::optional<std::uint32_t> clientOwningProcess(std::uint16_t clientPort, std::uint16_t serverPort) {
  const auto getTable = tcpTableFunction();
  if (getTable == nullptr) return std::nullopt;
  // The table grows while others connect: a few tries, each with some room.
  std::vector<std::byte> buffer;
  DWORD size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(static_cast<std::size_t>(size) + 32 * sizeof(MIB_TCPROW_OWNER_PID));
    size = static_cast<DWORD>(buffer.size());
    status = getTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (status != NO_ERROR || size < offsetof(MIB_TCPTABLE_OWNER_PID, table)) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  const std::size_t fits = (size - offsetof(MIB_TCPTABLE_OWNER_PID, table)) / sizeof(MIB_TCPROW_OWNER_PID);
  const std::size_t rows = table->dwNumEntries < fits ? table->dwNumEntries : fits;
  for (std::size_t i = 0; i < rows; ++i) {
    const MIB_TCPROW_OWNER_PID& raw = table->table[i];
    const TcpConnection row =
        fromTcpTableRow(raw.dwLocalAddr, raw.dwLocalPort, raw.dwRemoteAddr, raw.dwRemotePort, raw.dwOwningPid);
    if (isClientEndOf(row, clientPort, serverPort)) return raw.dwOwningPid;
  }
  return std::nullopt;
}

bool peerIsOurs(std::uint16_t clientPort, std::uint16_t serverPort) {
  const auto owner = clientOwningProcess(clientPort, serverPort);
  if (!owner) return false;
#ifdef ARDENTIX_UNATTRIBUTED_PEERS
  // The Wine twin only: Wine names the owner of a socket that one of its own
  // processes holds, and process 0 for one of no Windows process at all, such
  // as the Linux test programs that drive the twin over HTTP. Never set for
  // the release, where process 0 is no client's.
  if (*owner == 0) return true;
#endif
  return *owner == GetCurrentProcessId();
}
