// The HTTP types that the router, the static files and the actions share.
#pragma once

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/beast/http.hpp>
#include <string>
#include <string_view>

namespace http = boost::beast::http;

// A request as the handlers see it: the message as received, plus the target's
// path (percent-decoded) and its raw query.
struct Request {
  http::request<http::string_body> message;
  std::string path;
  std::string rawQuery;

  std::string_view method() const { return message.method_string(); }
};

// What a handler writes. The status stays 200 unless a handler changes it; the
// server frames the body (its length) itself.
struct ResponseWriter {
  http::response<http::string_body> response{http::status::ok, 11};

  void setHeader(http::field name, std::string_view value) { response.set(name, value); }
  void write(std::string_view bytes) { response.body().append(bytes); }
  // The same for bytes the caller gives away: the first body is taken over
  // without a copy (a static file is a megabyte of freshly inflated bytes).
  void take(std::string&& bytes) {
    if (response.body().empty())
      response.body() = std::move(bytes);
    else
      response.body().append(bytes);
  }
};
