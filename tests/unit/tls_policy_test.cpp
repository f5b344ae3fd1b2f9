// What the Windows client does when WinHTTP reports a failed check of the
// server's certificate (base/tls_policy.hpp), for the flags of its
// secure-failure notice.
#include "base/tls_policy.hpp"

#include <gtest/gtest.h>

namespace {

using namespace secure_failure;
using Action = SecureFailureAction;

TEST(TlsPolicy, OnlyAnUncheckableRevocationIsTriedAgainWithoutTheCheck) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    bool revocationChecked;
    Action expected;
  } cases[] = {
      {"revocation server unreachable", kCertRevFailed, true, Action::retryWithoutRevocation},
      {"revoked", kCertRevoked, true, Action::refuse},
      {"revoked, and the server of another CRL unreachable", kCertRevoked | kCertRevFailed, true, Action::refuse},
      {"unknown root, revocation unchecked", kInvalidCa | kCertRevFailed, true, Action::refuse},
      {"unknown root", kInvalidCa, true, Action::refuse},
      {"another name", kCertCnInvalid, true, Action::refuse},
      {"expired", kCertDateInvalid, true, Action::refuse},
      {"expired, revocation unchecked", kCertDateInvalid | kCertRevFailed, true, Action::refuse},
      {"not for servers", kCertWrongUsage, true, Action::refuse},
      {"malformed", kInvalidCert, true, Action::refuse},
      {"every flag", 0xffffffffu, true, Action::refuse},
      {"a flag this code does not know", 0x00000100u, true, Action::refuse},
      // No reason about the certificate (how Wine reports any failed
      // check): the second attempt still checks all but revocation.
      {"no flags", 0, true, Action::retryWithoutRevocation},
      {"channel error alone", kSecurityChannelError, true, Action::retryWithoutRevocation},
      {"channel error, revocation unchecked", kSecurityChannelError | kCertRevFailed, true,
       Action::retryWithoutRevocation},
      {"channel error beside an unknown root", kSecurityChannelError | kInvalidCa, true, Action::refuse},
      // The attempt without the check: nothing is tried a third time.
      {"again without the check: revocation flag", kCertRevFailed, false, Action::refuse},
      {"again without the check: no flags", 0, false, Action::refuse},
      {"again without the check: unknown root", kInvalidCa, false, Action::refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(onSecureFailure(c.flags, c.revocationChecked), c.expected);
  }
}

TEST(TlsPolicy, TheErrorTextNamesEveryReason) {
  struct Case {
    std::uint32_t flags;
    std::string text;
  } cases[] = {
      {kCertRevoked, "the certificate has been revoked"},
      {kInvalidCa | kCertDateInvalid,
       "the certificate's issuer is not trusted; the certificate has expired or is not yet valid"},
      {kCertCnInvalid, "the certificate is for another name"},
      {kCertRevFailed, "the certificate's revocation could not be checked"},
      {kSecurityChannelError, "the secure channel failed"},
      {0, "the secure connection failed"},
      {0x00000100u, "the secure connection failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(secureFailureText(c.flags), c.text) << c.flags;
}

}  // namespace
