/*
 * Splits a request target into path and query, and answers a request with a redirect to the tidy
 * form of its path, a static asset or the POST handler. Paths are worked on in decoded form:
 * parseTarget undoes percent-encoding, cleanPath resolves dot segments and repeated slashes, and
 * escapePath encodes again only for the Location header. Requests must enter through route, since
 * the static lookup relies on the leading slash that the cleaning check ensures.
 */
#include "app/router.hpp"

#include <vector>

#include "actions/actions.hpp"
#include "app/context.hpp"
#include "base/assets.hpp"

namespace {

constexpr std::string_view kAssetPrefix = "ui/dest/";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once and gives nothing when an escape is cut short or not hexadecimal: "%41" becomes
// "A", while "%4" and "%zz" fail. A '+' stays a plus sign.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Lexical cleaning of a rooted path: the same rules as a Unix shell applies.
std::string cleanRooted(std::string_view p) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    std::string_view elem = p.substr(i, j - i);
    if (elem.empty() || elem == ".") {
    } else if (elem == "..") {
      // At the root there is nothing to pop, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(elem);
    }
    i = j;
  }
  std::string out;
  for (auto part : parts) {
    out += '/';
    out.append(part);
  }
  return out.empty() ? "/" : out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// The split at the first '?' comes before decoding, so an encoded one stays in the path:
// "/a%3Fb?c=1" gives the path "/a?b" and the query "c=1", which is left encoded.
std::optional<Target> parseTarget(std::string_view target) {
  if (target == "*") return Target{"*", ""};
  std::string_view rest = target;
  if (rest.empty()) return std::nullopt;
  if (rest[0] != '/') {
    // Absolute form: "scheme://authority/path?query".
    auto scheme = rest.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::nullopt;
    rest.remove_prefix(scheme + 3);
    auto pathStart = rest.find_first_of("/?");
    rest = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
  }
  std::string_view rawPath = rest, query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  auto path = unescape(rawPath);
  if (!path) return std::nullopt;
  return Target{std::move(*path), std::string(query)};
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p(path);
  if (p[0] != '/') p.insert(p.begin(), '/');
  std::string np = cleanRooted(p);
  // cleanRooted drops a trailing slash, so it is put back: "/a//b/" gives "/a/b/".
  if (p.back() == '/' && np != "/") np += '/';
  return np;
}

// Encodes '?', '#' and '%' too, so that a decoded one cannot start a query or fragment or pass for
// an escape.
std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+,/:;=@").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string_view contentTypeFor(std::string_view name) {
  if (endsWith(name, "js")) return "text/javascript; charset=UTF-8";
  if (endsWith(name, "css")) return "text/css; charset=UTF-8";
  if (endsWith(name, "ttf")) return "application/x-font-truetype";
  if (endsWith(name, "svg")) return "image/svg+xml";
  if (endsWith(name, "png")) return "image/png";
  return "text/html; charset=UTF-8";
}

void route(ResponseWriter& w, const Request& r, AppContext& context) {
  if (r.message.method() != http::verb::connect) {
    std::string clean = cleanPath(r.path);
    // Cleaning a clean path changes nothing, so the new address is not redirected again. It also
    // starts with a single slash; a browser would take "//name" for another host.
    if (clean != r.path) {
      std::string location = escapePath(clean);
      if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
      w.response.result(http::status::moved_permanently);
      w.setHeader(http::field::location, location);
      if (r.message.method() == http::verb::get) {
        w.setHeader(http::field::content_type, "text/html; charset=utf-8");
        // The raw query may hold quotes or '&', which would otherwise break the attribute.
        w.write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
      }
      return;
    }
  }
  handler(w, r, context);
}

void handler(ResponseWriter& w, const Request& r, AppContext& context) {
  // Exact, case-sensitive method names: "get" or "Post" are not these.
  if (r.method() == "GET")
    getStaticFiles(w, r);
  else if (r.method() == "POST")
    ajaxRequests(w, r, context);
}

void getStaticFiles(ResponseWriter& w, const Request& r) {
  // substr would throw on an empty path, but route lets a GET through only with a leading slash.
  // For "/" the name is empty and the type falls to HTML.
  std::string_view name = std::string_view(r.path).substr(1);
  w.setHeader(http::field::content_type, contentTypeFor(name));
  std::string assetName(kAssetPrefix);
  assetName.append(name);
  if (auto a = Asset(assetName)) w.take(std::move(a.value));
}
