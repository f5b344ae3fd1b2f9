// Which proxy the Windows client uses (base/proxy_choice.hpp): the user's
// Internet settings, WinHTTP's automatic lookup when they ask for it, and the
// fallbacks when it fails.
#include "base/proxy_choice.hpp"

#include <gtest/gtest.h>

namespace {

using Kind = ProxyUse::Kind;

const ProxyUse kSessionDefault{Kind::sessionDefault, "", ""};
const ProxyUse kDirect{Kind::direct, "", ""};

ProxyUse named(const std::string& proxy, const std::string& bypass = "") { return {Kind::named, proxy, bypass}; }

TEST(ProxyChoice, TheUsersSettingsThenTheLookupThenTheFallbacks) {
  const UserProxySettings none{};
  const UserProxySettings detect{true, "", "", ""};
  const UserProxySettings pac{false, "http://wpad.corp/proxy.pac", "", ""};
  const UserProxySettings both{true, "http://wpad.corp/proxy.pac", "", ""};
  const UserProxySettings proxy{false, "", "proxy.corp:8080", "<local>;*.corp"};
  const UserProxySettings detectAndProxy{true, "", "proxy.corp:8080", "<local>"};
  const AutoProxyAnswer viaLookup{false, "lookup.corp:3128", "*.internal"};
  const AutoProxyAnswer directAnswer{true, "", ""};
  const AutoProxyAnswer emptyAnswer{false, "", ""};

  struct Case {
    const char* name;
    std::optional<UserProxySettings> user;
    std::optional<AutoProxyRequest> asked;  // what the lookup must be asked, if anything
    std::optional<AutoProxyAnswer> answer;  // what it answers (nothing: it fails)
    ProxyUse expected;
  } cases[] = {
      {"settings unreadable", std::nullopt, std::nullopt, std::nullopt, kSessionDefault},
      {"nothing set", none, std::nullopt, std::nullopt, kSessionDefault},
      {"a named proxy", proxy, std::nullopt, std::nullopt, named("proxy.corp:8080", "<local>;*.corp")},
      {"auto-detect finds a proxy", detect, AutoProxyRequest{true, ""}, viaLookup,
       named("lookup.corp:3128", "*.internal")},
      {"a PAC script says direct", pac, AutoProxyRequest{false, "http://wpad.corp/proxy.pac"}, directAnswer, kDirect},
      {"auto-detect and a PAC script", both, AutoProxyRequest{true, "http://wpad.corp/proxy.pac"}, viaLookup,
       named("lookup.corp:3128", "*.internal")},
      {"auto-detect fails: the session's default", detect, AutoProxyRequest{true, ""}, std::nullopt, kSessionDefault},
      {"a PAC script fails: the session's default", pac, AutoProxyRequest{false, "http://wpad.corp/proxy.pac"},
       std::nullopt, kSessionDefault},
      {"auto-detect fails: the named proxy", detectAndProxy, AutoProxyRequest{true, ""}, std::nullopt,
       named("proxy.corp:8080", "<local>")},
      {"auto-detect wins over the named proxy", detectAndProxy, AutoProxyRequest{true, ""}, viaLookup,
       named("lookup.corp:3128", "*.internal")},
      {"an answer naming nothing: the fallback", detectAndProxy, AutoProxyRequest{true, ""}, emptyAnswer,
       named("proxy.corp:8080", "<local>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyPlan plan = planProxy(c.user);
    ASSERT_EQ(plan.automatic.has_value(), c.asked.has_value());
    if (c.asked) {
      EXPECT_EQ(plan.automatic->autoDetect, c.asked->autoDetect);
      EXPECT_EQ(plan.automatic->autoConfigUrl, c.asked->autoConfigUrl);
    }
    EXPECT_EQ(chooseProxy(plan, c.answer), c.expected);
  }
}

// An answer is only taken when the plan asked for one.
TEST(ProxyChoice, AnAnswerWithoutALookupIsIgnored) {
  ProxyPlan plan = planProxy(UserProxySettings{false, "", "proxy.corp:8080", ""});
  EXPECT_EQ(chooseProxy(plan, AutoProxyAnswer{false, "elsewhere:1", ""}), named("proxy.corp:8080"));
  EXPECT_EQ(chooseProxy(planProxy(std::nullopt), AutoProxyAnswer{true, "", ""}), kSessionDefault);
}

}  // namespace
