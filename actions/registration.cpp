#include "actions/registration.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/http_client.hpp"
#include "base/settings.hpp"
#include "base/text.hpp"

namespace {

// Always over HTTPS, whatever the certificate's download uses: an answer that
// cannot be authenticated is no answer.
std::string userLinkUrl() { return "https://" + webHost() + "/api/user/link"; }
std::string userInfoUrlPrefix() { return "https://" + apiHost() + "/user/"; }

// The body of a 200 reply, which httpGet had over a verified connection
// (https only, redirects kept on the host asked). Any other status is no
// answer: an error page of the service or of a proxy on the way (a 407, a
// 500, a redirect that was not followed) may carry any words at all, and
// must not say that a user has an account or give a key. Nothing, too, when
// no reply came at all (a server that could not prove who it is included).
std::optional<std::string> get(const std::string& url) {
  auto reply = httpGet(url);
  if (!reply || reply.value.status != 200) return std::nullopt;
  return std::move(reply.value.body);
}

// The key goes into the request line as it is; white space or a control byte
// there would make a different request from the one meant (or a malformed
// one), so such a key is not used at all.
bool fitsInAddress(std::string_view key) {
  for (char c : key) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string randomKeyOf(const std::string& linkBody) {
  // ordered_json keeps the members in document order, so "first" means first
  // as the service wrote them.
  auto document = nlohmann::ordered_json::parse(linkBody, nullptr, false);
  if (!document.is_object()) return {};
  for (auto& [name, value] : document.items()) {
    if (!equalsIgnoringAsciiCase(name, "randomkey")) continue;
    return value.is_string() ? value.get<std::string>() : std::string();
  }
  return {};
}

std::string userIsRegistered() {
  // No link reply at all (or no 200 one) leaves nothing to ask about: the
  // answer is "false" and the account host is not asked. A 200 reply that
  // holds no key is another matter: the account host is asked with the empty
  // key ("/user/").
  auto link = get(userLinkUrl());
  if (!link) return "false";
  std::string key = randomKeyOf(*link);
  if (!fitsInAddress(key)) return "false";
  auto info = get(userInfoUrlPrefix() + key);
  if (!info) return "false";
  return info->find("userId") != std::string::npos ? "true" : "false";
}
