// The addresses the HTTP client asks: parsed from text, a redirect's Location
// resolved against the address that answered with it (as a browser resolves a
// link), and the rule for where a redirect may lead. Portable: every platform's
// client goes by the same rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

struct Url {
  std::string scheme;      // "http" or "https", lower case
  std::string authority;   // host[:port] as written, for the Host field
  std::string host;        // without the brackets of an IPv6 literal
  std::string port;        // always given: the scheme's own when the address has none
  bool portNamed = false;  // the address itself names the port
  std::string path;        // starts with '/'; bytes outside ASCII percent-encoded
  std::string query;       // with its '?', or empty

  bool secure() const { return scheme == "https"; }
  // What goes on the request line: the path and the query.
  std::string target() const { return path + query; }
  std::string text() const { return scheme + "://" + authority + target(); }
};

// An absolute http or https address; an error for any other scheme, a missing
// host, user information, a bad port, or white space or control bytes.
Result<Url> parseUrl(std::string_view url);

// The address a Location names, relative to the address that answered with it.
std::string resolveLocation(const Url& base, std::string_view location);

bool isRedirectStatus(int status);

// Whether a redirect from an address of scheme `from` may lead to one of
// scheme `to`: to https always; to http only from http. Once a request is on
// https it never goes back to plain HTTP, where anyone on the path could
// answer.
bool redirectAllowed(std::string_view from, std::string_view to);

// Whether a redirect to `to` stays on the host that the request began at
// (`first`, the configured address): the same host name, in any letter case
// (a name and its IP address, or another name of the same server, are other
// hosts), and the same port when `first` names one. A compromised page or an
// open redirect anywhere else must not decide where the answer comes from.
bool redirectStaysOnHost(const Url& first, const Url& to);

// The scheme of an absolute address, lower-cased; nothing for a reference
// that has none.
std::optional<std::string> schemeOf(std::string_view s);
