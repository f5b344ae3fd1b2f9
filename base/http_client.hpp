// The HTTP client: GET over HTTPS (the server's certificate verified and its
// name checked) or plain HTTP, no headers of our own beyond Host (and the
// client's User-Agent), redirects followed (at most ten; relative and absolute
// Location), but never from https to http and never off the host the request
// began at (base/url.hpp, redirectStaysOnHost): each caller asks one of the
// service's configured hosts, and only that host may say where its answer
// is. Used by the registration lookup and the certificate download.
//
// One exchange (a request and its reply, on a connection of its own) is the
// platform's (httpExchange): Boost.Beast over Asio, with OpenSSL for https,
// on POSIX; WinHTTP on Windows, where the machine's root store decides trust
// and the machine's proxy settings are honoured. The redirects and their
// rule are followed here, the same on every platform.
//
// No overall time limit: a slow server that keeps sending is waited for as
// long as it takes. What is bounded is a wait without progress: once nothing
// has been read from the server for the stall limit, the request gives up (an
// address that never answers the connection attempt included). Before a reply
// has begun that is an error like any transport failure; within a body it
// ends the body there, as a connection broken part way would. Name lookup is
// left to the system resolver and its own time limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/url.hpp"

struct HttpReply {
  int status = 0;
  std::string body;           // what was read of the final reply's body
  bool bodyComplete = false;  // false when the body broke off, stalled or passed the limit part way
  bool bodyTooLarge = false;  // the body was longer than the request's limit: `body` holds the limit's worth
};

// How long a request waits without reading a byte before it gives up.
inline constexpr std::chrono::milliseconds kHttpStallLimit = std::chrono::seconds(60);
// The largest body read by default: it only keeps a broken server from
// exhausting memory.
inline constexpr std::size_t kHttpBodyLimit = std::size_t{64} << 20;

struct HttpOptions {
  std::chrono::milliseconds stallLimit = kHttpStallLimit;
  std::size_t bodyLimit = kHttpBodyLimit;
};

// An error when no final reply was obtained: the address cannot be used, name
// resolution, connection, the TLS handshake or the server's certificate,
// transport failure, nothing read for the stall limit before the reply's head
// was whole, more than ten redirects, a redirect from https to http or to
// another host (the error names its address). The
// program always uses the default stall limit; a shorter one is for the tests.
Result<HttpReply> httpGet(const std::string& url, const HttpOptions& options = {});
Result<HttpReply> httpGet(const std::string& url, std::chrono::milliseconds stallLimit);

// ---- the platform's part ---------------------------------------------------

// What one exchange gave: an error text, or a redirect's Location, or the reply.
struct HttpExchange {
  std::string error;
  std::optional<std::string> location;  // a redirect status with a Location
  HttpReply reply;
};

// One GET of `url` on a fresh connection, without following a redirect: a
// redirect status with a Location comes back as `location`, any other reply
// (a redirect status without a Location included) as `reply`.
HttpExchange httpExchange(const Url& url, const HttpOptions& options);
