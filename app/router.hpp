// Request routing: every path is put into canonical form first (a redirect
// when it is not), then `handler` splits by method alone: GET is a static file
// from the embedded assets, POST is an action, anything else gets an empty 200.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http.hpp"

struct AppContext;

struct Target {
  std::string path;      // percent-decoded
  std::string rawQuery;  // as sent, without the '?'
};

// Splits a request target (origin form, absolute form or "*"); nothing when it
// is malformed (not a path, or a broken percent escape).
std::optional<Target> parseTarget(std::string_view target);

// The canonical form of a path: a leading slash, no "." or ".." elements, no
// repeated slashes; a trailing slash is kept.
std::string cleanPath(std::string_view path);

// A path escaped for use in a URL (the Location of a redirect).
std::string escapePath(std::string_view path);

// The Content-Type of a file name, chosen by its last letters.
std::string_view contentTypeFor(std::string_view name);

// Redirects a request whose path is not clean, else calls `handler`.
void route(ResponseWriter& w, const Request& r, AppContext& context);

void handler(ResponseWriter& w, const Request& r, AppContext& context);
void getStaticFiles(ResponseWriter& w, const Request& r);
