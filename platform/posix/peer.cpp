// The Linux stand-in answers its own user alone: the program runs with that
// user's rights (root under sudo), its GTK window's network process is that
// user's, and a browser that opens the headless host's address is too. The
// kernel's table of IPv4 connections names the user of every socket; a
// client on an IPv6 socket (a mapped address) is not in it and is refused.
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/peer.hpp"

bool peerIsOurs(std::uint16_t clientPort, std::uint16_t serverPort) {
  std::ifstream table("/proc/net/tcp");
  for (std::string line; std::getline(table, line);) {
    auto row = parseProcNetTcpLine(line);
    // A closed socket's row carries user id 0 (root's), whoever made it: it
    // must still be held.
    if (row && isClientEndOf(*row, clientPort, serverPort)) return row->held && row->owner == ::geteuid();
  }
  return false;
}
