// A plain-HTTP GET client: no headers of our own beyond Host (and the
// client's User-Agent), redirects followed (at most ten; relative and absolute
// Location). Used by the registration lookup and the certificate download.
//
// No overall time limit: a slow server that keeps sending is waited for as
// long as it takes. What is bounded is a wait without progress: once nothing
// has been read from the server for the stall limit, counted from the start of
// connecting and then from the latest byte read, the request gives up (an
// address that never answers the connection attempt included). Before a reply
// has begun that is an error like any transport failure; within a body it
// ends the body there, as a connection broken part way would. Name lookup is
// left to the system resolver and its own time limits.
#pragma once

#include <chrono>
#include <string>

#include "app/result.hpp"

struct HttpReply {
  int status = 0;
  std::string body;           // what was read of the final reply's body
  bool bodyComplete = false;  // false when the body broke off or stalled part way
};

// How long a request waits without reading a byte before it gives up.
inline constexpr std::chrono::milliseconds kHttpStallLimit = std::chrono::seconds(60);

// An error when no final reply was obtained: the address cannot be used, name
// resolution, connection or transport failure, nothing read for `stallLimit`
// before the reply's head was whole, more than ten redirects. The program
// always uses the default limit; a shorter one is for the tests.
Result<HttpReply> httpGet(const std::string& url, std::chrono::milliseconds stallLimit = kHttpStallLimit);
