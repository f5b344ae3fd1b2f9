// The loopback server in-process, over the fixture asset table: static files,
// the canonical-path redirect, methods other than GET and POST, the Host check
// and malformed requests.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/context.hpp"
#include "app/server.hpp"
#include "base/window_host.hpp"
#include "installer/status.hpp"
#include "support/http_client.hpp"

namespace {

using testing_http::Connection;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/assets/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One server for the whole test program; it lives until the process ends.
unsigned short serverPort() {
  static unsigned short port = [] {
    auto l = openListener();
    if (!l) throw std::runtime_error(l.error);
    std::string address = listenerAddress(*l.value);
    static std::unique_ptr<WindowHost> host = newHeadlessHost();
    static StatusRecord statusRecord(nullptr);
    static AppContext context{{*host, statusRecord}};
    std::thread([listener = l.value.release()] { serve(*listener, context); }).detach();
    return static_cast<unsigned short>(std::stoi(address.substr(address.find(':') + 1)));
  }();
  return port;
}

TEST(Server, ListensOnTheLoopbackAddressWithAChosenPort) {
  auto l = openListener();
  ASSERT_TRUE(l) << l.error;
  std::string address = listenerAddress(*l.value);
  EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u);
  EXPECT_NE(address, "127.0.0.1:0");
  auto other = openListener();
  ASSERT_TRUE(other);
  EXPECT_NE(listenerAddress(*other.value), address);
}

TEST(Server, AnswersGetFromTheAssetsWithTheTypeOfTheName) {
  struct Case {
    const char* target;
    const char* type;
    std::string body;
  } cases[] = {
      {"/index.html", "text/html; charset=UTF-8", fixture("index.html")},
      {"/index.html?x=1&y", "text/html; charset=UTF-8", fixture("index.html")},
      {"/img/chrome.png", "image/png", fixture("img/chrome.png")},
      {"/img%5Cchrome.png", "image/png", fixture("img/chrome.png")},
      {"/", "text/html; charset=UTF-8", ""},
      {"/missing.js", "text/javascript; charset=UTF-8", ""},
      {"/js", "text/javascript; charset=UTF-8", ""},
      {"/x", "text/html; charset=UTF-8", ""},
      {"/Index.html", "text/html; charset=UTF-8", ""},
      {"/install", "text/html; charset=UTF-8", ""},
      // Spoiled streams answer like missing files.
      {"/bad-crc.js", "text/javascript; charset=UTF-8", ""},
      {"/truncated.css", "text/css; charset=UTF-8", ""},
      {"/bad-header.png", "image/png", ""},
      {"/bad-deflate.ttf", "application/x-font-truetype", ""},
  };
  Connection c(serverPort());  // all on one keep-alive connection
  for (auto& k : cases) {
    auto r = c.request("GET", k.target);
    ASSERT_TRUE(r) << k.target;
    EXPECT_EQ(r->status, 200) << k.target;
    EXPECT_EQ(r->header("content-type"), k.type) << k.target;
    EXPECT_EQ(r->body, k.body) << k.target;
    EXPECT_FALSE(r->has("content-encoding"));
    EXPECT_FALSE(r->has("location"));
  }
}

TEST(Server, RedirectsPathsThatAreNotCleanAndKeepsTheQuery) {
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/img/../index.html", "/index.html"},
      {"/img/../index.html?a=1&b", "/index.html?a=1&b"},
      {"//index.html", "/index.html"},
      {"/./img/chrome.png", "/img/chrome.png"},
      {"/img/", "/img/"},  // clean already: no redirect, see below
      {"/a%20b/../c%3Fd", "/c%3Fd"},
      {"http://127.0.0.1/x/../y", "/y"},
  };
  for (auto& k : cases) {
    for (const char* method : {"GET", "POST", "HEAD", "PUT"}) {
      // A POST is an action's, sent with the pages' header.
      auto r = testing_http::fetch(serverPort(), method, k.target, testing_http::pageHeaders());
      ASSERT_TRUE(r) << k.target;
      if (std::string(k.target) == k.location) {
        EXPECT_EQ(r->status, 200) << method << " " << k.target;
        continue;
      }
      EXPECT_EQ(r->status, 301) << method << " " << k.target;
      EXPECT_EQ(r->header("location"), k.location) << method << " " << k.target;
    }
  }
}

TEST(Server, OtherMethodsGetAnEmptyOkWithoutHeaders) {
  for (const char* method : {"HEAD", "OPTIONS", "PUT", "DELETE", "PATCH", "get", "Post", "BREW"}) {
    auto r = testing_http::fetch(serverPort(), method, "/index.html");
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->status, 200) << method;
    EXPECT_TRUE(r->body.empty()) << method;
    EXPECT_FALSE(r->has("content-type")) << method;
  }
}

TEST(Server, PostNeverReturnsAFile) {
  auto r = testing_http::fetch(serverPort(), "POST", "/index.html", testing_http::pageHeaders(), "body");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "application/json");
  EXPECT_EQ(r->body, "");
  // Without the pages' header it is refused, and still no file.
  auto bare = testing_http::fetch(serverPort(), "POST", "/index.html", {}, "body");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
  EXPECT_EQ(bare->body, "");
}

TEST(Server, ServesOnlyRequestsAddressedToItself) {
  std::string own = "127.0.0.1:" + std::to_string(serverPort());
  for (std::string host : std::vector<std::string>{"evil.example", "localhost:" + std::to_string(serverPort()),
                                                   "127.0.0.1", "127.0.0.1:1", own + ".evil.example", ""}) {
    for (const char* method : {"GET", "POST"}) {
      Connection c(serverPort());
      auto r = c.request(method, "/index.html", {}, {}, host);
      ASSERT_TRUE(r) << host;
      EXPECT_EQ(r->status, 403) << method << " Host: " << host;
      EXPECT_TRUE(r->body.empty());
    }
  }
  // No Host header at all.
  Connection c(serverPort());
  auto r = c.exchange("GET /index.html HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
}

TEST(Server, RefusesMalformedRequestsAndKeepsServing) {
  for (std::string raw : std::vector<std::string>{
           std::string("NOT A REQUEST\r\n\r\n"), std::string("GET /index.html HTTP/9\r\n\r\n"),
           std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16),
           "GET index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serverPort()) + "\r\n\r\n",
           "GET /%zz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serverPort()) + "\r\n\r\n"}) {
    Connection c(serverPort());
    auto r = c.exchange(raw);
    ASSERT_TRUE(r) << raw;
    EXPECT_EQ(r->status, 400) << raw;
    EXPECT_TRUE(c.closedByPeer()) << raw;
  }
  auto ok = testing_http::fetch(serverPort(), "GET", "/index.html");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, fixture("index.html"));
}

TEST(Server, ClosesAfterARequestThatAsksForIt) {
  Connection c(serverPort());
  auto r = c.request("GET", "/index.html", {{"Connection", "close"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(c.closedByPeer());
}

}  // namespace
