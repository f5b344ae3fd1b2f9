// JKS stores written byte by byte, for the reader's tests and fuzz harness:
// the shapes keytool never writes (an overlong alias, a count past the
// entries, a certificate longer than the file) with a digest that verifies,
// so that the reader's own checks are what refuses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/java_keystore.hpp"

namespace jks {

inline void u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A string as Java's writeUTF writes it, given its bytes already encoded.
inline void utf(std::string& out, std::string_view encoded) {
  out += static_cast<char>((encoded.size() >> 8) & 0xFF);
  out += static_cast<char>(encoded.size() & 0xFF);
  out += encoded;
}

// UTF-8 in Java's modified form: NUL as C0 80, a character beyond the
// Basic Multilingual Plane as its two surrogates, three bytes each.
inline std::string modifiedUtf8(std::string_view s) {
  std::string out;
  auto three = [&out](std::uint32_t u) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  };
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0) {
      out += "\xC0\x80";
      i += 1;
    } else if (c >= 0xF0 && i + 3 < s.size()) {
      const std::uint32_t cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                               ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                               (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
      three(0xD800 + ((cp - 0x10000) >> 10));
      three(0xDC00 + ((cp - 0x10000) & 0x3FF));
      i += 4;
    } else {
      out += s[i];
      i += 1;
    }
  }
  return out;
}

// One trusted-certificate entry; `alias` already in modified UTF-8.
inline std::string trustedEntry(std::string_view alias, std::string_view der, std::uint32_t version = 2) {
  std::string out;
  u32(out, 2);
  utf(out, alias);
  out.append(8, '\0');  // the date
  if (version == 2) utf(out, "X.509");
  u32(out, static_cast<std::uint32_t>(der.size()));
  out += der;
  return out;
}

// One private-key entry with its chain; the key's bytes are not the reader's concern.
inline std::string keyEntry(std::string_view alias, const std::vector<std::string>& chain, std::uint32_t version = 2) {
  std::string out;
  u32(out, 1);
  utf(out, alias);
  out.append(8, '\0');
  u32(out, 3);
  out += "key";
  u32(out, static_cast<std::uint32_t>(chain.size()));
  for (const std::string& der : chain) {
    if (version == 2) utf(out, "X.509");
    u32(out, static_cast<std::uint32_t>(der.size()));
    out += der;
  }
  return out;
}

// A whole store: the header with `count` (the number of entries unless
// given), the entries' bytes, and the digest `password` gives.
inline std::string store(const std::vector<std::string>& entries, std::string_view password, std::uint32_t version = 2,
                         std::int64_t count = -1) {
  std::string out;
  u32(out, 0xFEEDFEED);
  u32(out, version);
  u32(out, static_cast<std::uint32_t>(count < 0 ? static_cast<std::int64_t>(entries.size()) : count));
  for (const std::string& entry : entries) out += entry;
  out += jksDigest(out, password).value;
  return out;
}

// What the reader returned, written again.
inline std::string write(const std::vector<KeystoreEntry>& entries, std::string_view password) {
  std::vector<std::string> encoded;
  for (const KeystoreEntry& entry : entries)
    encoded.push_back(entry.trustedCertificate ? trustedEntry(modifiedUtf8(entry.alias), entry.certificates.at(0))
                                               : keyEntry(modifiedUtf8(entry.alias), entry.certificates));
  return store(encoded, password);
}

}  // namespace jks
