#include "installer/certificate_reply.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "installer/machine_trust.hpp"

namespace {

constexpr std::string_view kDashes = "-----";
constexpr std::string_view kBegin = "-----BEGIN";
constexpr std::string_view kCertificateLabel = "CERTIFICATE";
constexpr std::string_view kCertificateEnd = "-----END CERTIFICATE-----";

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

ReplyCheck refused(std::string reason, std::string sha256Hex = {}) {
  return {false, std::move(reason), std::move(sha256Hex)};
}

}  // namespace

std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Result<std::vector<std::string>> parsePins(std::string_view setting) {
  using R = Result<std::vector<std::string>>;
  std::vector<std::string> pins;
  std::size_t at = 0;
  while (at < setting.size()) {
    const std::size_t end = setting.find_first_of(",; \t\r\n", at);
    const std::string_view item = setting.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? setting.size() : end + 1;
    if (item.empty()) continue;
    std::string hex;
    for (char c : lowerAscii(item))
      if (c != ':') hex += c;
    if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), isHexDigit))
      return R::failure("\"" + std::string(item) + "\" is not a SHA-256 fingerprint");
    pins.push_back(std::move(hex));
  }
  return R{std::move(pins), {}};
}

ReplyCheck checkCertificateReply(std::string_view body, std::span<const std::string> pins) {
  if (body.size() > kCertificateReplyLimit)
    return refused("the reply holds " + std::to_string(body.size()) + " bytes, over the limit of " +
                   std::to_string(kCertificateReplyLimit));
  int certificates = 0;
  std::size_t at = 0;
  while ((at = body.find(kBegin, at)) != std::string_view::npos) {
    // "-----BEGIN LABEL-----": the label ends at the next dashes on its line.
    const std::size_t labelStart = at + kBegin.size() + 1;
    const std::size_t labelEnd = body.find(kDashes, at + kBegin.size());
    const std::size_t lineEnd = body.find('\n', at);
    if (labelStart > body.size() || body[labelStart - 1] != ' ' || labelEnd == std::string_view::npos ||
        labelEnd < labelStart || (lineEnd != std::string_view::npos && lineEnd < labelEnd))
      return refused("a PEM block without a well-formed BEGIN line");
    const std::string_view label = body.substr(labelStart, labelEnd - labelStart);
    if (label != kCertificateLabel) return refused("a PEM block that is no certificate: " + quote(label));
    // The block runs to its own end line, with no other block begun inside it.
    const std::size_t contentStart = labelEnd + kDashes.size();
    const std::size_t end = body.find(kCertificateEnd, contentStart);
    if (end == std::string_view::npos) return refused("a certificate without its END line");
    const std::size_t inner = body.find(kDashes, contentStart);
    if (inner != end) return refused("a certificate with another PEM line inside it");
    const std::size_t blockEnd = end + kCertificateEnd.size();

    auto facts = certificateFacts(body.substr(at, blockEnd - at));
    if (!facts) return refused("a certificate that does not parse: " + facts.error);
    const std::string fingerprint = hexOf(facts.value.sha256);
    if (!facts.value.isCa) return refused("a certificate that is not a CA (no basicConstraints CA true)", fingerprint);
    if (!pins.empty() && std::find(pins.begin(), pins.end(), fingerprint) == pins.end())
      return refused("a certificate that is not one of the pinned fingerprints", fingerprint);
    ++certificates;
    // On from inside the END line: a BEGIN that shares its dashes ("...-----END
    // CERTIFICATE---------BEGIN CERTIFICATE-----") is a block too, for
    // readers that look for the marker anywhere.
    at = end + 1;
  }
  if (certificates == 0) return refused("no PEM certificate in the reply");
  return {true, {}, {}};
}
