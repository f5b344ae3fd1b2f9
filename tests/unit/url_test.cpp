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

}  // namespace
