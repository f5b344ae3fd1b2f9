// The HTTP client's portable part: the redirects and their rule. Each
// exchange is the platform's (httpExchange).
#include "base/http_client.hpp"

#include <optional>

namespace {

constexpr int kMaxRedirects = 10;

}  // namespace

Result<HttpReply> httpGet(const std::string& url, const HttpOptions& options) {
  std::string current = url;
  std::optional<Url> first;  // where the request began: every redirect stays on its host
  std::string previousScheme;
  for (int followed = 0;; ++followed) {
    auto fail = [&](const std::string& why) { return Result<HttpReply>::failure("Get \"" + current + "\": " + why); };
    auto parsed = parseUrl(current);
    if (!parsed) return fail(parsed.error);
    if (!first) {
      first = parsed.value;
    } else {
      if (!redirectAllowed(previousScheme, parsed.value.scheme))
        return fail("a redirect from https to plain http is not followed");
      if (!redirectStaysOnHost(*first, parsed.value))
        return fail("a redirect away from " + first->authority + " is not followed");
    }
    auto outcome = httpExchange(parsed.value, options);
    if (!outcome.error.empty()) return fail(outcome.error);
    if (!outcome.location) return {std::move(outcome.reply), {}};
    if (followed == kMaxRedirects) return fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    previousScheme = parsed.value.scheme;
    current = resolveLocation(parsed.value, *outcome.location);
  }
}

Result<HttpReply> httpGet(const std::string& url, std::chrono::milliseconds stallLimit) {
  HttpOptions options;
  options.stallLimit = stallLimit;
  return httpGet(url, options);
}
