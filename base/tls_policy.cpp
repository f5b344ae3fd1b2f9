#include "base/tls_policy.hpp"

#include <utility>

SecureFailureAction onSecureFailure(std::uint32_t flags, bool revocationChecked) {
  using namespace secure_failure;
  if (!revocationChecked) return SecureFailureAction::refuse;
  // Only these may stand beside a failure to check revocation: neither says
  // anything against the certificate.
  const std::uint32_t noReason = kCertRevFailed | kSecurityChannelError;
  return (flags & ~noReason) == 0 ? SecureFailureAction::retryWithoutRevocation : SecureFailureAction::refuse;
}

std::string secureFailureText(std::uint32_t flags) {
  using namespace secure_failure;
  static const std::pair<std::uint32_t, const char*> kReasons[] = {
      {kCertRevoked, "the certificate has been revoked"},
      {kInvalidCa, "the certificate's issuer is not trusted"},
      {kCertCnInvalid, "the certificate is for another name"},
      {kCertDateInvalid, "the certificate has expired or is not yet valid"},
      {kCertWrongUsage, "the certificate is not for a server"},
      {kInvalidCert, "the certificate is not valid"},
      {kCertRevFailed, "the certificate's revocation could not be checked"},
      {kSecurityChannelError, "the secure channel failed"},
  };
  std::string out;
  for (const auto& [flag, words] : kReasons) {
    if ((flags & flag) == 0) continue;
    if (!out.empty()) out += "; ";
    out += words;
  }
  return out.empty() ? "the secure connection failed" : out;
}
