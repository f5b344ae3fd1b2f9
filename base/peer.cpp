#include "base/peer.hpp"

#include <boost/endian/conversion.hpp>
#include <charconv>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole of `text` as a number of exactly `digits` hex digits (any number
// of decimal digits when `digits` is 0).
template <class T>
bool number(std::string_view text, T& out, std::size_t digits = 0) {
  if (text.empty() || (digits != 0 && text.size() != digits)) return false;
  const int base = digits != 0 ? 16 : 10;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the kernel's address value (the bytes in memory, read as
// a number of this machine's order), then the port.
bool endpoint(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
  if (text.size() != 13 || text[8] != ':') return false;
  std::uint32_t inMemory = 0;
  if (!number(text.substr(0, 8), inMemory, 8) || !number(text.substr(9), port, 4)) return false;
  address = boost::endian::big_to_native(inMemory);
  return true;
}

}  // namespace

bool isClientEndOf(const TcpConnection& row, std::uint16_t clientPort, std::uint16_t serverPort) {
  return row.localAddress == kLoopback && row.localPort == clientPort && row.remoteAddress == kLoopback &&
         row.remotePort == serverPort;
}

std::optional<TcpConnection> parseProcNetTcpLine(std::string_view line) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  const auto w = words(line);
  if (w.size() < 10 || w[0].size() < 2 || w[0].back() != ':') return std::nullopt;
  unsigned slot = 0;
  std::uint64_t uid = 0, inode = 0;
  TcpConnection row;
  if (!number(w[0].substr(0, w[0].size() - 1), slot) || !endpoint(w[1], row.localAddress, row.localPort) ||
      !endpoint(w[2], row.remoteAddress, row.remotePort) || !number(w[7], uid) || !number(w[9], inode))
    return std::nullopt;
  row.owner = uid;
  row.held = inode != 0;
  return row;
}

TcpConnection fromTcpTableRow(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                              std::uint32_t remotePort, std::uint32_t owningPid) {
  TcpConnection row;
  row.localAddress = boost::endian::big_to_native(localAddr);
  row.localPort = boost::endian::big_to_native(static_cast<std::uint16_t>(localPort & 0xFFFF));
  row.remoteAddress = boost::endian::big_to_native(remoteAddr);
  row.remotePort = boost::endian::big_to_native(static_cast<std::uint16_t>(remotePort & 0xFFFF));
  row.owner = owningPid;
  return row;
}
