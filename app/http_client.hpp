// A plain-HTTP GET client: no headers of our own beyond Host (and the
// client's User-Agent), redirects followed (at most ten; relative and absolute
// Location), no overall time limit. Used by the registration lookup and the
// certificate download.
#pragma once

#include <string>

#include "app/result.hpp"

struct HttpReply {
  int status = 0;
  std::string body;           // what was read of the final reply's body
  bool bodyComplete = false;  // false when reading the body failed part way
};

// An error when no final reply was obtained: the address cannot be used, name
// resolution, connection or transport failure, more than ten redirects.
Result<HttpReply> httpGet(const std::string& url);
