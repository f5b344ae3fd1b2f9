// Who is at the other end of a loopback connection. The server is reachable
// by every process on the machine, of every account and session, while only
// the program's own window may drive it: the client's end of each connection
// must belong to us (on Windows this very process, whose browser control
// fetches in-process; on the Linux stand-in a process of the program's own
// user). The system's table of TCP connections tells whose the client's end
// is; the pure parts of reading it are here, for both platforms.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// One IPv4 connection of the system's table, addresses and ports in host
// order (127.0.0.1 is 0x7F000001).
struct TcpConnection {
  std::uint32_t localAddress = 0;
  std::uint16_t localPort = 0;
  std::uint32_t remoteAddress = 0;
  std::uint16_t remotePort = 0;
  // Whose end this is: a user id (Linux) or a process id (Windows).
  std::uint64_t owner = 0;
  // Whether a process still holds the socket. One that was closed lingers in
  // the table for a while with no process, and on Linux with user id 0.
  bool held = true;
};

// Whether `row` is the client's end of the connection from 127.0.0.1:`clientPort`
// to the server at 127.0.0.1:`serverPort` (and not the server's own end).
bool isClientEndOf(const TcpConnection& row, std::uint16_t clientPort, std::uint16_t serverPort);

// A data line of Linux's /proc/net/tcp ("  3: 0100007F:9C40 0100007F:1F90 01 ... uid timeout inode ..."):
// the endpoints (each the kernel's 32-bit value of the address as it lies in
// memory, then the port, in hex), the uid and whether an inode (a socket
// that a process holds) is there. Nothing for the heading or a line of any
// other form.
std::optional<TcpConnection> parseProcNetTcpLine(std::string_view line);

// A row of Windows' GetExtendedTcpTable (MIB_TCPROW_OWNER_PID) from its raw
// fields: addresses in network byte order as they lie in memory, ports in
// network byte order in the low 16 bits, and the owning process.
TcpConnection fromTcpTableRow(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                              std::uint32_t remotePort, std::uint32_t owningPid);

// Whether the client's end of the accepted loopback connection from
// 127.0.0.1:`clientPort` to our 127.0.0.1:`serverPort` belongs to us (see
// above). False whenever that cannot be told. Platform code
// (platform/*/peer.cpp).
bool peerIsOurs(std::uint16_t clientPort, std::uint16_t serverPort);
