// What the Windows client does when the TLS handshake's check of the server's
// certificate fails. WinHTTP reports the reasons as flags of its
// WINHTTP_CALLBACK_STATUS_SECURE_FAILURE notice; their values are repeated
// here (and checked against winhttp.h where that is compiled) so that the
// decision is portable and tested on every platform.
//
// Revocation is checked where Windows can. A server certificate that is
// revoked, or fails any other check, is refused. A revocation server that
// cannot be reached (CERT_REV_FAILED and nothing else) says nothing about the
// certificate: the request is then made once more without the revocation
// check, and whatever else is wrong is still refused then. So is a failure
// that gives no reason about the certificate (no flag, or only the channel
// error), which is how Wine reports every failed check: the second attempt
// still checks everything but revocation, so only a failure of the revocation
// check can pass it.
#pragma once

#include <cstdint>
#include <string>

namespace secure_failure {
inline constexpr std::uint32_t kCertRevFailed = 0x00000001;         // revocation could not be checked
inline constexpr std::uint32_t kInvalidCert = 0x00000002;           // the certificate is malformed
inline constexpr std::uint32_t kCertRevoked = 0x00000004;           // revoked by its issuer
inline constexpr std::uint32_t kInvalidCa = 0x00000008;             // no trusted root issued it
inline constexpr std::uint32_t kCertCnInvalid = 0x00000010;         // made out to another name
inline constexpr std::uint32_t kCertDateInvalid = 0x00000020;       // expired or not yet valid
inline constexpr std::uint32_t kCertWrongUsage = 0x00000040;        // not for server authentication
inline constexpr std::uint32_t kSecurityChannelError = 0x80000000;  // the TLS layer itself failed
}  // namespace secure_failure

enum class SecureFailureAction {
  refuse,                  // the exchange fails
  retryWithoutRevocation,  // the request is made again without the revocation check
};

// `flags`: what the secure-failure notice reported (0 when none came);
// `revocationChecked`: whether the failed attempt checked revocation.
SecureFailureAction onSecureFailure(std::uint32_t flags, bool revocationChecked);

// The reasons of `flags` in words, for an error text ("the certificate's
// issuer is not trusted; the certificate has expired or is not yet valid");
// "the secure connection failed" when no flag is known.
std::string secureFailureText(std::uint32_t flags);
