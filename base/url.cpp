// Address parsing and resolution for the HTTP client (base/url.hpp).
#include "base/url.hpp"

#include <vector>

#include "base/text.hpp"

namespace {

bool isAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A request line cannot carry white space or control bytes, and carries only
// ASCII; bytes above it are sent percent-encoded, as browsers do.
Result<std::string> requestTargetPart(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return Result<std::string>::failure("invalid character in the address");
    if (b >= 0x80) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return {std::move(out), {}};
}

// "." and ".." segments of a path that starts with '/', removed the way RFC
// 3986 resolves them; ".." never climbs above the root.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::string_view rest = path.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (segment == ".." && !kept.empty()) kept.pop_back();
    if (segment == "." || segment == "..") {
      if (last) kept.push_back({});  // "/a/b/.." names the directory "/a/"
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

// The scheme: letters, digits, '+', '-', '.' before a
// colon, starting with a letter), lower-cased; nothing for a reference that
// has none.
std::optional<std::string> schemeOf(std::string_view s) {
  if (s.empty() || !isAsciiAlpha(s[0])) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') {
      return lowerAscii(s.substr(0, i));
    }
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

Result<Url> parseUrl(std::string_view url) {
  using R = Result<Url>;
  auto scheme = schemeOf(url);
  if (!scheme) return R::failure("no protocol scheme in the address");
  if (*scheme != "http" && *scheme != "https") return R::failure("unsupported protocol scheme \"" + *scheme + "\"");
  std::string_view rest = url.substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") return R::failure("no host in the address");
  rest.remove_prefix(2);
  // The fragment belongs to the reader of the page; it is never sent.
  rest = rest.substr(0, rest.find('#'));

  Url u;
  u.scheme = *scheme;
  auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  for (char c : authority) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return R::failure("invalid character in the host");
  }
  if (authority.find('@') != std::string_view::npos)
    return R::failure("user information in the address is not supported");

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return R::failure("unclosed '[' in the host");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return R::failure("invalid host");
    if (!after.empty()) port = after.substr(1);
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return R::failure("no host in the address");

  u.authority = std::string(authority);
  if (port.empty()) {
    // "host:" means the default port; the Host field then names the host alone.
    if (!u.authority.empty() && u.authority.back() == ':') u.authority.pop_back();
    u.port = u.secure() ? "443" : "80";
  } else {
    unsigned long value = 0;
    for (char c : port) {
      if (!isAsciiDigit(c) || value > 65535) return R::failure("invalid port \"" + std::string(port) + "\"");
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return R::failure("invalid port \"" + std::string(port) + "\"");
    u.port = std::string(port);
    u.portNamed = true;
  }
  u.host = std::string(host);

  auto queryStart = target.find('?');
  auto path = requestTargetPart(target.substr(0, queryStart));
  auto query = requestTargetPart(queryStart == std::string_view::npos ? std::string_view{} : target.substr(queryStart));
  if (!path) return R::failure(path.error);
  if (!query) return R::failure(query.error);
  u.path = path.value.empty() ? "/" : std::move(path.value);
  u.query = std::move(query.value);
  return {std::move(u), {}};
}

std::string resolveLocation(const Url& base, std::string_view location) {
  location = location.substr(0, location.find('#'));
  if (schemeOf(location)) return std::string(location);
  if (location.substr(0, 2) == "//") return base.scheme + ":" + std::string(location);
  std::string origin = base.scheme + "://" + base.authority;
  if (location.empty()) return origin + base.path + base.query;
  if (location[0] == '?') return origin + base.path + std::string(location);

  auto queryStart = location.find('?');
  std::string_view refPath = location.substr(0, queryStart);
  std::string_view refQuery = queryStart == std::string_view::npos ? std::string_view{} : location.substr(queryStart);
  std::string merged;
  if (!refPath.empty() && refPath[0] == '/') {
    merged = refPath;
  } else {
    merged = base.path.substr(0, base.path.rfind('/') + 1);
    merged += refPath;
  }
  return origin + removeDotSegments(merged) + std::string(refQuery);
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool redirectAllowed(std::string_view from, std::string_view to) {
  if (to == "https") return true;
  return to == "http" && from == "http";
}

bool redirectStaysOnHost(const Url& first, const Url& to) {
  if (!equalsIgnoringAsciiCase(first.host, to.host)) return false;
  // Compared as numbers: "08443" is port 8443 (parseUrl checked both).
  return !first.portNamed || std::stoul(first.port) == std::stoul(to.port);
}
