#include "base/proxy_choice.hpp"

ProxyPlan planProxy(const std::optional<UserProxySettings>& user) {
  ProxyPlan plan;
  if (!user) return plan;
  if (user->autoDetect || !user->autoConfigUrl.empty())
    plan.automatic = AutoProxyRequest{user->autoDetect, user->autoConfigUrl};
  if (!user->proxy.empty()) plan.otherwise = ProxyUse{ProxyUse::Kind::named, user->proxy, user->bypass};
  return plan;
}

ProxyUse chooseProxy(const ProxyPlan& plan, const std::optional<AutoProxyAnswer>& answer) {
  if (plan.automatic && answer) {
    if (answer->direct) return ProxyUse{ProxyUse::Kind::direct, {}, {}};
    // An answer that names no proxy tells nothing: the plan's fallback.
    if (!answer->proxy.empty()) return ProxyUse{ProxyUse::Kind::named, answer->proxy, answer->bypass};
  }
  return plan.otherwise;
}
