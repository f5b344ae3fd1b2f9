// Which proxy the Windows client uses for a request, decided as the machine
// is set. Portable, so that the choice is tested on every platform; the
// Windows client (platform/windows/http_exchange.cpp) reads the settings with
// WinHTTP and applies the choice.
//
// In order:
// 1. The current user's Internet settings (WinHttpGetIEProxyConfigForCurrentUser)
//    ask for automatic detection (WPAD) or name a configuration script (PAC):
//    WinHTTP's automatic proxy lookup is asked for the address, and its answer
//    (a proxy, or none) is used.
// 2. When they ask for neither, or that lookup fails: the proxy they name,
//    with their bypass list.
// 3. When they name none either, or cannot be read: the session's default,
//    WinHTTP's own setting (WinHttpSettings, which `netsh winhttp set proxy`
//    writes).
#pragma once

#include <optional>
#include <string>

// What the user's Internet settings say (WINHTTP_CURRENT_USER_IE_PROXY_CONFIG),
// as UTF-8.
struct UserProxySettings {
  bool autoDetect = false;
  std::string autoConfigUrl;  // the PAC script's address, or empty
  std::string proxy;          // "host:port" or "http=host:port;https=...", or empty
  std::string bypass;         // the bypass list, or empty
};

// What the automatic lookup is asked for.
struct AutoProxyRequest {
  bool autoDetect = false;    // WPAD, through DHCP and DNS
  std::string autoConfigUrl;  // a PAC script's address, or empty
};

// The proxy of one request.
struct ProxyUse {
  enum class Kind {
    sessionDefault,  // nothing set on the request: WinHTTP's own setting
    direct,          // no proxy
    named,           // `proxy`, with `bypass`
  };
  Kind kind = Kind::sessionDefault;
  std::string proxy;
  std::string bypass;
  bool operator==(const ProxyUse&) const = default;
};

struct ProxyPlan {
  std::optional<AutoProxyRequest> automatic;  // asked first, when given
  ProxyUse otherwise;                         // used without it, or when it fails
};

// The plan for the user's settings; nothing when they could not be read.
ProxyPlan planProxy(const std::optional<UserProxySettings>& user);

// What the automatic lookup answered: a proxy (and its bypass list), or
// "none" (a direct connection, which a PAC script may well decide).
struct AutoProxyAnswer {
  bool direct = false;
  std::string proxy;
  std::string bypass;
};

// The proxy to use once the plan's automatic lookup, if any, has answered
// (`answer` empty when it failed or was not asked).
ProxyUse chooseProxy(const ProxyPlan& plan, const std::optional<AutoProxyAnswer>& answer);
