// Path handling of the router: target parsing, cleaning, the redirect's
// escaping, and the content type chosen by a name's last letters.
#include <gtest/gtest.h>

#include "app/router.hpp"
#include "base/text.hpp"

namespace {

TEST(CleanPath, MatchesTheCanonicalForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"//index.html", "/index.html"},
      {"/img//chrome.png", "/img/chrome.png"},
      {"/img/./chrome.png", "/img/chrome.png"},
      {"/img/../index.html", "/index.html"},
      {"/../../index.html", "/index.html"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/", "/a/"},
      {"/a//", "/a/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/./", "/"},
      {"/a/.b/..c", "/a/.b/..c"},
      {"/img\\..\\x", "/img\\..\\x"},  // backslashes are no separators here
      {"*", "/*"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.out) << quote(c.in);
    EXPECT_EQ(cleanPath(cleanPath(c.in)), cleanPath(c.in)) << quote(c.in);
  }
}

TEST(ParseTarget, DecodesThePathAndKeepsTheRawQuery) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  } cases[] = {
      {"/index.html", "/index.html", ""},
      {"/app.js?v=1&x=%20", "/app.js", "v=1&x=%20"},
      {"/img%5Cchrome.png", "/img\\chrome.png", ""},
      {"/a%20b", "/a b", ""},
      {"/a+b", "/a+b", ""},
      {"/%2e%2e/index.html", "/../index.html", ""},
      {"http://127.0.0.1:9/img/chrome.png?q", "/img/chrome.png", "q"},
      {"http://127.0.0.1:9", "", ""},
      {"*", "*", ""},
      {"/?", "/", ""},
  };
  for (auto& c : cases) {
    auto t = parseTarget(c.target);
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawQuery, c.query) << c.target;
  }
  for (const char* bad : {"", "index.html", "/%", "/%4", "/%zz", "/a%g0"}) EXPECT_FALSE(parseTarget(bad)) << bad;
}

TEST(EscapePath, EscapesWhatAPathCannotHoldAsIs) {
  EXPECT_EQ(escapePath("/img/chrome.png"), "/img/chrome.png");
  EXPECT_EQ(escapePath("/a b/c?d#e%f"), "/a%20b/c%3Fd%23e%25f");
  EXPECT_EQ(escapePath("/x\\y\"<>"), "/x%5Cy%22%3C%3E");
  EXPECT_EQ(escapePath("/\xd7\x90"), "/%D7%90");
  EXPECT_EQ(escapePath("/-_.~$&+,:;=@"), "/-_.~$&+,:;=@");
}

TEST(ContentType, IsChosenByTheLastLettersInTableOrder) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"app.js", "text/javascript; charset=UTF-8"},
      {"old-browser/script.js", "text/javascript; charset=UTF-8"},
      {"js", "text/javascript; charset=UTF-8"},
      {"notjs", "text/javascript; charset=UTF-8"},
      {"missing.js", "text/javascript; charset=UTF-8"},
      {"style.css", "text/css; charset=UTF-8"},
      {"fonts/assistant-bold.ttf", "application/x-font-truetype"},
      {"logo.svg", "image/svg+xml"},
      {"img/chrome.png", "image/png"},
      {"index.html", "text/html; charset=UTF-8"},
      {"curl-cacert.crt", "text/html; charset=UTF-8"},
      {"s", "text/html; charset=UTF-8"},
      {"", "text/html; charset=UTF-8"},
      {"app.JS", "text/html; charset=UTF-8"},
  };
  for (auto& c : cases) EXPECT_EQ(contentTypeFor(c.name), c.type) << c.name;
}

TEST(Quote, EscapesLikeTheMessagesExpect) {
  EXPECT_EQ(quote("ui/dest/app.js"), "\"ui/dest/app.js\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote(std::string("\n\t\x01\x7f", 4)), "\"\\n\\t\\x01\\x7f\"");
  EXPECT_EQ(quote("\xd7\x90"), "\"\xd7\x90\"");  // valid UTF-8 stays
  EXPECT_EQ(quote("\xff\xd7"), "\"\\xff\\xd7\"");
}

}  // namespace
