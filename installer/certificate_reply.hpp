// What a downloaded CA certificate must be before anything of it is kept or
// trusted: the reply of the service's "/kestrune-ca.crt", checked whatever
// the transport, before the CA files or any store see it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// The largest reply taken: a CA certificate is a few kilobytes.
inline constexpr std::size_t kCertificateReplyLimit = std::size_t{64} << 10;

// The pins setting parsed: each fingerprint as 64 lower-case hex digits.
// Fingerprints are hex with or without colons, in either case, separated by
// commas, semicolons or white space; an empty setting pins nothing. An
// error for anything else (the download then takes nothing).
Result<std::vector<std::string>> parsePins(std::string_view setting);

struct ReplyCheck {
  bool accepted = false;
  std::string reason;     // why it was refused
  std::string sha256Hex;  // the certificate the reason is about, when it is about one
};

// The reply's body: at most kCertificateReplyLimit bytes; at least one PEM
// certificate; every PEM block ("-----BEGIN ...") a certificate that parses
// and that is a CA (basicConstraints CA true), and, when `pins` are given,
// one of them. Text outside the blocks is allowed. Any other block (a private
// key, a request, a revocation list) is refused.
ReplyCheck checkCertificateReply(std::string_view body, std::span<const std::string> pins);

// 64 lower-case hex digits of a 32-byte digest (any bytes, as hex).
std::string hexOf(std::string_view bytes);
