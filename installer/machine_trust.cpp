#include "installer/machine_trust.hpp"

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

}  // namespace

Result<std::vector<std::string>> certificateThumbprints(std::string_view pemText) {
  using R = Result<std::vector<std::string>>;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = pemText.find(kBegin, at)) != std::string_view::npos) {
    std::size_t end = pemText.find(kEnd, at);
    if (end == std::string_view::npos) return R::failure("a certificate without its end line");
    auto digest = certificateSha1(pemText.substr(at, end + kEnd.size() - at));
    if (!digest) return R::failure(digest.error);
    std::string hex;
    for (unsigned char byte : digest.value) {
      hex += kHex[byte >> 4];
      hex += kHex[byte & 15];
    }
    out.push_back(std::move(hex));
    at = end + 1;  // as the download's check reads them: a BEGIN may share the END line's dashes
  }
  return R{std::move(out), {}};
}
