// The rules the actions apply before they run anything: which requests come
// from the program's own pages, and the session filter of the browser tools.
#include <gtest/gtest.h>

#include <optional>

#include "actions/actions.hpp"
#include "actions/browsers.hpp"
#include "installer/processes.hpp"

namespace {

Request request(const std::optional<std::string>& requestedWith, const std::optional<std::string>& origin) {
  Request r;
  r.message.method(http::verb::post);
  r.message.target("/install");
  r.message.set(http::field::host, "127.0.0.1:5123");
  if (requestedWith) r.message.set("X-Requested-With", *requestedWith);
  if (origin) r.message.set(http::field::origin, *origin);
  return r;
}

TEST(FromOwnPage, NeedsTheHeaderAndNoOtherOrigin) {
  const std::string own = "http://127.0.0.1:5123";
  struct Case {
    const char* what;
    std::optional<std::string> requestedWith, origin;
    bool allowed;
  } cases[] = {
      {"the wizard's and jQuery's request", "XMLHttpRequest", std::nullopt, true},
      {"with the program's own origin", "XMLHttpRequest", own, true},
      {"an old engine's form post: no header, no origin", std::nullopt, std::nullopt, false},
      {"a form post of the program's origin without the header", std::nullopt, own, false},
      {"a cross-site form post", std::nullopt, std::string("http://evil.example"), false},
      {"the header with another origin", "XMLHttpRequest", std::string("http://evil.example"), false},
      {"the header with an opaque origin", "XMLHttpRequest", std::string("null"), false},
      {"the header with another port", "XMLHttpRequest", std::string("http://127.0.0.1:5124"), false},
      {"an empty header", "", std::nullopt, false},
      {"another value", "fetch", std::nullopt, false},
      {"the value in other letters", "xmlhttprequest", std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fromOwnPage(request(c.requestedWith, c.origin)), c.allowed) << c.what;
}

// The header's name is matched as HTTP names are, whatever its letters.
TEST(FromOwnPage, TheHeaderNameIsCaseInsensitive) {
  Request r = request(std::nullopt, std::nullopt);
  r.message.set("x-requested-with", "XMLHttpRequest");
  EXPECT_TRUE(fromOwnPage(r));
}

TEST(BrowserTools, AskForTheGivenSessionOnly) {
  struct Case {
    std::uint32_t session;
    std::vector<std::string> tasklist, taskkill;
  } cases[] = {
      {1, {"/FI", "SESSION eq 1"}, {"/F", "/FI", "SESSION eq 1", "/IM", "chrome.exe"}},
      {0, {"/FI", "SESSION eq 0"}, {"/F", "/FI", "SESSION eq 0", "/IM", "chrome.exe"}},
      {27, {"/FI", "SESSION eq 27"}, {"/F", "/FI", "SESSION eq 27", "/IM", "chrome.exe"}},
      // A session that cannot be told names one no process is in: nothing is
      // listed or ended, rather than every session's browsers.
      {kUnknownSession, {"/FI", "SESSION eq 4294967295"}, {"/F", "/FI", "SESSION eq 4294967295", "/IM", "chrome.exe"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tasklistArguments(c.session), c.tasklist) << c.session;
    EXPECT_EQ(taskkillArguments(c.session, "chrome.exe"), c.taskkill) << c.session;
  }
}

}  // namespace
