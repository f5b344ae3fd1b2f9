// The Windows side of base/peer.hpp, for the tests' probe too.
#pragma once

#include <cstdint>
#include <optional>

// The process that owns the client's end of the loopback connection from
// 127.0.0.1:`clientPort` to 127.0.0.1:`serverPort`, as GetExtendedTcpTable
// tells it; nothing when it cannot be asked or has no such row.
std::optional<std::uint32_t> clientOwningProcess(std::uint16_t clientPort, std::uint16_t serverPort);
