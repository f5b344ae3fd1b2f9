// The check of a downloaded certificate reply: never crashes, and what it
// accepts holds only CA certificates (every PEM block is a certificate that
// parses as a CA), at least one, within the size limit.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "installer/certificate_reply.hpp"
#include "installer/machine_trust.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  ReplyCheck check = checkCertificateReply(body, {});
  if (!check.accepted) return 0;
  if (body.size() > kCertificateReplyLimit) std::abort();
  constexpr std::string_view kBegin = "-----BEGIN";
  constexpr std::string_view kCertificate = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::size_t certificates = 0;
  for (std::size_t at = body.find(kBegin); at != std::string::npos; at = body.find(kBegin, at + 1)) {
    if (body.compare(at, kCertificate.size(), kCertificate) != 0) std::abort();
    const std::size_t end = body.find(kEnd, at);
    if (end == std::string::npos) std::abort();
    auto facts = certificateFacts(std::string_view(body).substr(at, end + kEnd.size() - at));
    if (!facts || !facts.value.isCa) std::abort();
    ++certificates;
  }
  if (certificates == 0) std::abort();
  // The thumbprints the check and removal read agree: one per certificate.
  auto thumbprints = certificateThumbprints(body);
  if (!thumbprints || thumbprints.value.size() != certificates) std::abort();
  return 0;
}
