// The address rules every platform's client shares: the schemes taken, the
// default ports, and where a redirect may lead.
#include "base/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Url, SchemesAndDefaultPorts) {
  struct Case {
    std::string url;
    bool parses;
    std::string scheme = {};
    std::string port = {};
    std::string text = {};
  };
  const Case cases[] = {
      {"https://kestrune.com/kestrune-ca.crt", true, "https", "443", "https://kestrune.com/kestrune-ca.crt"},
      {"HTTPS://kestrune.com", true, "https", "443", "https://kestrune.com/"},
      {"https://kestrune.com:8443/x?y", true, "https", "8443", "https://kestrune.com:8443/x?y"},
      {"http://kestrune.com/kestrune-ca.crt", true, "http", "80", "http://kestrune.com/kestrune-ca.crt"},
      {"http://[::1]:8080/", true, "http", "8080", "http://[::1]:8080/"},
      {"ftp://kestrune.com/", false},
      {"file:///etc/passwd", false},
      {"https:kestrune.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parseUrl(c.url);
    ASSERT_EQ(static_cast<bool>(url), c.parses) << url.error;
    if (!c.parses) continue;
    EXPECT_EQ(url.value.scheme, c.scheme);
    EXPECT_EQ(url.value.port, c.port);
    EXPECT_EQ(url.value.secure(), c.scheme == "https");
    EXPECT_EQ(url.value.text(), c.text);
  }
}

TEST(Url, RedirectsNeverLeaveHttps) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case cases[] = {
      {"https", "https", true}, {"https", "http", false}, {"http", "https", true},
      {"http", "http", true},   {"https", "ftp", false},  {"http", "file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(redirectAllowed(c.from, c.to), c.allowed);
  }
}

TEST(Url, LocationKeepsTheSchemeOfTheAddressThatAnswered) {
  auto base = parseUrl("https://kestrune.com/api/user/link");
  ASSERT_TRUE(base);
  EXPECT_EQ(resolveLocation(base.value, "//cdn.kestrune.com/x"), "https://cdn.kestrune.com/x");
  EXPECT_EQ(resolveLocation(base.value, "/y"), "https://kestrune.com/y");
  EXPECT_EQ(resolveLocation(base.value, "http://kestrune.com/z"), "http://kestrune.com/z");
}

// Where a redirect may lead, against the address the request began at: the
// same host name in any letter case, and the same port when that address
// names one; another name of the same server (an IP address for a name, a
// subdomain, a trailing dot) is another host.
TEST(Url, RedirectsStayOnTheHostTheyBeganAt) {
  struct Case {
    const char* first;
    const char* to;
    bool stays;
  };
  const Case cases[] = {
      {"https://kestrune.com/kestrune-ca.crt", "https://kestrune.com/other", true},
      {"https://kestrune.com/kestrune-ca.crt", "https://KESTRUNE.com/ca", true},
      {"https://kestrune.com/kestrune-ca.crt", "https://kestrune.com:8443/ca", true},
      {"http://kestrune.com/kestrune-ca.crt", "https://kestrune.com/ca", true},
      {"https://kestrune.com:8443/ca", "https://kestrune.com:8443/x", true},
      {"https://kestrune.com:8443/ca", "https://kestrune.com:08443/x", true},
      {"https://localhost:28080/ca", "https://LocalHost:28080/x", true},
      {"https://[::1]:28080/ca", "https://[::1]:28080/x", true},
      {"https://kestrune.com/kestrune-ca.crt", "https://evil.example/kestrune-ca.crt", false},
      {"https://kestrune.com/kestrune-ca.crt", "https://cdn.kestrune.com/kestrune-ca.crt", false},
      {"https://kestrune.com/kestrune-ca.crt", "https://kestrune.com.evil.example/ca", false},
      {"https://kestrune.com/kestrune-ca.crt", "https://kestrune.com./ca", false},
      {"https://kestrune.com:8443/ca", "https://kestrune.com/ca", false},
      {"https://kestrune.com:8443/ca", "https://kestrune.com:443/ca", false},
      {"https://kestrune.com:443/ca", "https://kestrune.com:8443/ca", false},
      {"https://localhost:28080/ca", "https://127.0.0.1:28080/ca", false},
      {"https://127.0.0.1:28080/ca", "https://localhost:28080/ca", false},
      {"https://localhost:28080/ca", "https://localhost:28081/ca", false},
      {"https://[::1]:28080/ca", "https://localhost:28080/ca", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " -> " + c.to);
    auto first = parseUrl(c.first);
    auto to = parseUrl(c.to);
    ASSERT_TRUE(first && to);
    EXPECT_EQ(redirectStaysOnHost(first.value, to.value), c.stays);
  }
}

}  // namespace
