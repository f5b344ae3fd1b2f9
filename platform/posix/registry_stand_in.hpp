// The registry stand-in of the POSIX build: a key below HKEY_LOCAL_MACHINE is
// a folder under <system drive>/Registry, a value a file in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The folder that stands for `key` (its elements separated by backslashes),
// or empty without a system drive or for a key that would leave the
// stand-in (an empty element, ".", "..", a slash).
std::string registryKeyFolder(const std::string& key);

// A DWORD value's file holds its four bytes, little-endian, as the registry
// keeps them.
inline std::string dwordBytes(std::uint32_t number) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((number >> (8 * i)) & 0xFF);
  return bytes;
}
// The DWORD of a value's bytes; nothing when they are not four.
inline std::optional<std::uint32_t> dwordOfBytes(std::string_view bytes) {
  if (bytes.size() != 4) return std::nullopt;
  std::uint32_t number = 0;
  for (int i = 0; i < 4; ++i) number |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return number;
}
