// Windows side of the HTTP client's exchange (base/http_client.hpp): WinHTTP,
// the system's own client, in its synchronous mode. Each exchange opens a
// session of its own and closes it once the reply is read.
//
// https: the machine's root store decides trust (WinHTTP's default; no check
// is ever switched off), TLS 1.2 or later, and revocation checked where
// Windows can (base/tls_policy.hpp says what a failed check leads to).
// Proxies as the machine is set (base/proxy_choice.hpp). Redirects are not
// followed here: the portable loop follows them by its own rule.
//
// winhttp.dll is not one of the DLLs Windows always takes from the system
// folder: imported, it could be loaded from the program's own folder (a
// downloads folder) before any of our code runs. So it is not imported but
// loaded by its full path in the system folder at first use, as crypt32 is
// (platform/windows/machine_trust.cpp).
#include <windows.h>

// After windows.h, whose types it uses.
#include <winhttp.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_client.hpp"
#include "base/proxy_choice.hpp"
#include "base/tls_policy.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text.hpp"

namespace {

static_assert(secure_failure::kCertRevFailed == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED);
static_assert(secure_failure::kInvalidCert == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT);
static_assert(secure_failure::kCertRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
static_assert(secure_failure::kInvalidCa == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
static_assert(secure_failure::kCertCnInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
static_assert(secure_failure::kCertDateInvalid == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
static_assert(secure_failure::kCertWrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
static_assert(secure_failure::kSecurityChannelError == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);

constexpr const wchar_t* kUserAgent = L"Ardentix/1.0";
// WSAETIMEDOUT (winsock2.h, not included here): Wine's WinHTTP passes the
// socket's time-out on as it is, rather than as ERROR_WINHTTP_TIMEOUT.
constexpr DWORD kSocketTimedOut = 10060;

bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut; }

// The functions of winhttp that the exchange uses.
struct WinHttp {
  HMODULE module = nullptr;
  decltype(&WinHttpOpen) open = nullptr;
  decltype(&WinHttpConnect) connect = nullptr;
  decltype(&WinHttpOpenRequest) openRequest = nullptr;
  decltype(&WinHttpSetOption) setOption = nullptr;
  decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
  decltype(&WinHttpSetStatusCallback) setStatusCallback = nullptr;
  decltype(&WinHttpSendRequest) sendRequest = nullptr;
  decltype(&WinHttpReceiveResponse) receiveResponse = nullptr;
  decltype(&WinHttpQueryHeaders) queryHeaders = nullptr;
  decltype(&WinHttpReadData) readData = nullptr;
  decltype(&WinHttpCloseHandle) closeHandle = nullptr;
  decltype(&WinHttpGetIEProxyConfigForCurrentUser) userProxyConfig = nullptr;
  decltype(&WinHttpGetProxyForUrl) proxyForUrl = nullptr;
  bool loaded() const {
    return open && connect && openRequest && setOption && setTimeouts && setStatusCallback && sendRequest &&
           receiveResponse && queryHeaders && readData && closeHandle && userProxyConfig && proxyForUrl;
  }
};

// Loaded once, and kept for the life of the process.
const WinHttp& winHttp() {
  static const WinHttp functions = [] {
    WinHttp f;
    f.module = loadSystemLibrary(L"winhttp.dll");
    if (f.module == nullptr) return f;
    lookUpFunction(f.module, "WinHttpOpen", f.open);
    lookUpFunction(f.module, "WinHttpConnect", f.connect);
    lookUpFunction(f.module, "WinHttpOpenRequest", f.openRequest);
    lookUpFunction(f.module, "WinHttpSetOption", f.setOption);
    lookUpFunction(f.module, "WinHttpSetTimeouts", f.setTimeouts);
    lookUpFunction(f.module, "WinHttpSetStatusCallback", f.setStatusCallback);
    lookUpFunction(f.module, "WinHttpSendRequest", f.sendRequest);
    lookUpFunction(f.module, "WinHttpReceiveResponse", f.receiveResponse);
    lookUpFunction(f.module, "WinHttpQueryHeaders", f.queryHeaders);
    lookUpFunction(f.module, "WinHttpReadData", f.readData);
    lookUpFunction(f.module, "WinHttpCloseHandle", f.closeHandle);
    lookUpFunction(f.module, "WinHttpGetIEProxyConfigForCurrentUser", f.userProxyConfig);
    lookUpFunction(f.module, "WinHttpGetProxyForUrl", f.proxyForUrl);
    return f;
  }();
  return functions;
}

// A WinHTTP handle (session, connection or request), closed with the object.
class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : m_h(h) {}
  ~Internet() { reset(); }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  void reset(HINTERNET h = nullptr) {
    if (m_h != nullptr) winHttp().closeHandle(m_h);
    m_h = h;
  }

 private:
  HINTERNET m_h;
};

// A string that WinHTTP allocated for us, freed with GlobalFree.
std::string takeGlobal(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = toUtf8(text);
  GlobalFree(text);
  return out;
}

// "60 s", or "1500 ms" for a limit that is not whole seconds.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// "message (WinHTTP error N)": winhttp's own text of its error codes, the
// system's for the others.
std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  if (winHttp().module != nullptr && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    flags = (flags & ~FORMAT_MESSAGE_FROM_SYSTEM) | FORMAT_MESSAGE_FROM_HMODULE;
  DWORD length = FormatMessageW(flags, winHttp().module, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer != nullptr) message = toUtf8(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) {
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT: message = "the operation timed out"; break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: message = "the name could not be resolved"; break;
      case ERROR_WINHTTP_CANNOT_CONNECT: message = "the connection could not be made"; break;
      case ERROR_WINHTTP_CONNECTION_ERROR: message = "the connection was reset or ended"; break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: message = "the server's reply could not be read"; break;
      default: message = "failed"; break;
    }
  }
  return message + " (WinHTTP error " + std::to_string(code) + ")";
}

bool isSecureError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return true;
    default: return false;
  }
}

// The reasons of a secure failure: the flags of the SECURE_FAILURE notice,
// or, when none came, what the error code itself names.
std::uint32_t secureFailureFlags(DWORD code, std::uint32_t notified) {
  if (notified != 0) return notified;
  switch (code) {
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return secure_failure::kCertRevFailed;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return secure_failure::kCertRevoked;
    case ERROR_WINHTTP_SECURE_INVALID_CA: return secure_failure::kInvalidCa;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return secure_failure::kCertCnInvalid;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return secure_failure::kCertDateInvalid;
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return secure_failure::kCertWrongUsage;
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return secure_failure::kInvalidCert;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return secure_failure::kSecurityChannelError;
    default: return 0;
  }
}

// Collects the flags of WINHTTP_CALLBACK_STATUS_SECURE_FAILURE notices into
// the DWORD that the request's context points at. In the synchronous mode
// WinHTTP calls it on the thread that sends the request.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr || length < sizeof(DWORD))
    return;
  *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(info);
}

// ---- proxies ----------------------------------------------------------------

std::optional<UserProxySettings> userProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!winHttp().userProxyConfig(&config)) return std::nullopt;
  UserProxySettings out;
  out.autoDetect = config.fAutoDetect != FALSE;
  out.autoConfigUrl = takeGlobal(config.lpszAutoConfigUrl);
  out.proxy = takeGlobal(config.lpszProxy);
  out.bypass = takeGlobal(config.lpszProxyBypass);
  return out;
}

// WinHTTP's automatic proxy lookup for `url`: WPAD and/or a PAC script.
std::optional<AutoProxyAnswer> lookUpProxy(HINTERNET session, const std::wstring& url, const AutoProxyRequest& ask) {
  std::wstring pac;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (ask.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!ask.autoConfigUrl.empty()) {
    auto wide = toWide(ask.autoConfigUrl);
    if (wide) {
      pac = *wide;
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = pac.c_str();
    }
  }
  if (options.dwFlags == 0) return std::nullopt;
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info{};
  if (!winHttp().proxyForUrl(session, url.c_str(), &options, &info)) return std::nullopt;
  AutoProxyAnswer answer;
  answer.direct = info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY;
  answer.proxy = takeGlobal(info.lpszProxy);
  answer.bypass = takeGlobal(info.lpszProxyBypass);
  return answer;
}

ProxyUse proxyFor(HINTERNET session, const Url& url) {
  ProxyPlan plan = planProxy(userProxySettings());
  std::optional<AutoProxyAnswer> answer;
  if (plan.automatic)
    if (auto wideUrl = toWide(url.text())) answer = lookUpProxy(session, *wideUrl, *plan.automatic);
  return chooseProxy(plan, answer);
}

// Sets the proxy of one request; the session's default needs nothing.
bool applyProxy(HINTERNET request, const ProxyUse& use) {
  if (use.kind == ProxyUse::Kind::sessionDefault) return true;
  std::wstring proxy, bypass;
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  if (use.kind == ProxyUse::Kind::named) {
    auto wideProxy = toWide(use.proxy);
    auto wideBypass = toWide(use.bypass);
    if (!wideProxy || !wideBypass) return false;
    proxy = *wideProxy;
    bypass = *wideBypass;
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = proxy.data();
    info.lpszProxyBypass = bypass.empty() ? nullptr : bypass.data();
  }
  return winHttp().setOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info) != FALSE;
}

// ---- one request --------------------------------------------------------------

// A header's value as text; nothing when the reply has none.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  winHttp().queryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                         WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!winHttp().queryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                              WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The announced length of the body; nothing when there is none (or it is
// not a plain number).
std::optional<unsigned long long> contentLength(HINTERNET request) {
  auto text = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  unsigned long long n = 0;
  for (wchar_t c : *text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + static_cast<unsigned long long>(c - L'0');
  }
  return n;
}

// Reads the body into `reply` within the limit. A body that breaks off, or
// stops coming for the stall limit (the receive time-out, per read), is kept
// as far as it came, marked incomplete.
void readBody(HINTERNET request, const HttpOptions& options, HttpReply& reply) {
  const auto announced = contentLength(request);
  if (announced && *announced > options.bodyLimit) {
    // The head announced a body over the limit: the reply is there, its body
    // is not read.
    reply.bodyTooLarge = true;
    return;
  }
  std::string chunk(64 << 10, '\0');
  for (;;) {
    const std::size_t room = options.bodyLimit - reply.body.size() + 1;
    const DWORD want = static_cast<DWORD>(room < chunk.size() ? room : chunk.size());
    DWORD got = 0;
    if (!winHttp().readData(request, chunk.data(), want, &got)) return;
    if (got == 0) {
      reply.bodyComplete = !announced || reply.body.size() == *announced;
      return;
    }
    reply.body.append(chunk.data(), got);
    if (reply.body.size() > options.bodyLimit) {
      reply.body.resize(options.bodyLimit);
      reply.bodyTooLarge = true;
      return;
    }
  }
}

enum class Outcome { done, retryWithoutRevocation };

// One request on `connection`: sends it, reads the reply into `out`.
Outcome request(HINTERNET connection, const Url& url, const HttpOptions& options, const ProxyUse& proxy,
                bool checkRevocation, HttpExchange& out) {
  const WinHttp& api = winHttp();
  auto target = toWide(url.target());
  if (!target) {
    out.error = "the address cannot be used: " + url.text();
    return Outcome::done;
  }
  Internet request(api.openRequest(connection, L"GET", target->c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   WINHTTP_FLAG_ESCAPE_DISABLE | (url.secure() ? WINHTTP_FLAG_SECURE : 0)));
  if (!request) {
    out.error = "preparing the request to " + url.authority + ": " + errorText(GetLastError());
    return Outcome::done;
  }
  const int stallMs = static_cast<int>(options.stallLimit.count() > INT_MAX ? INT_MAX : options.stallLimit.count());
  api.setTimeouts(request.get(), 0, stallMs, stallMs, stallMs);
  DWORD responseTimeout = static_cast<DWORD>(stallMs);
  api.setOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseTimeout, sizeof responseTimeout);
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!api.setOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
    out.error = "preparing the request to " + url.authority + ": " + errorText(GetLastError());
    return Outcome::done;
  }
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  api.setOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  if (url.secure() && checkRevocation) {
    DWORD revocation = WINHTTP_ENABLE_SSL_REVOCATION;
    if (!api.setOption(request.get(), WINHTTP_OPTION_ENABLE_FEATURE, &revocation, sizeof revocation))
      checkRevocation = false;  // this system cannot check it: nothing to try again without
  }
  if (!applyProxy(request.get(), proxy)) {
    out.error = "using the proxy " + proxy.proxy + ": " + errorText(GetLastError());
    return Outcome::done;
  }

  DWORD notified = 0;
  api.setStatusCallback(request.get(), onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  const bool sent = api.sendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                    reinterpret_cast<DWORD_PTR>(&notified)) != FALSE;
  const DWORD sendError = sent ? 0 : GetLastError();
  const bool received = sent && api.receiveResponse(request.get(), nullptr) != FALSE;
  const DWORD error = sent ? (received ? 0 : GetLastError()) : sendError;
  if (error != 0 && (isSecureError(error) || notified != 0)) {
    const std::uint32_t flags = secureFailureFlags(error, notified);
    if (onSecureFailure(flags, checkRevocation) == SecureFailureAction::retryWithoutRevocation)
      return Outcome::retryWithoutRevocation;
    out.error =
        "TLS with " + url.authority + ": " +
        (error == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED ? std::string("the server asks for a client certificate")
                                                        : secureFailureText(flags)) +
        " (WinHTTP error " + std::to_string(error) + ")";
    return Outcome::done;
  }
  if (!sent) {
    if (error == ERROR_WINHTTP_NAME_NOT_RESOLVED)
      out.error = "looking up " + url.host + ": " + errorText(error);
    else if (isTimeout(error))
      out.error = "connecting to " + url.authority + ": no answer for " + durationText(options.stallLimit);
    else
      out.error = "connecting to " + url.authority + ": " + errorText(error);
    return Outcome::done;
  }
  if (!received) {
    if (isTimeout(error))
      out.error = "reading the reply: nothing received for " + durationText(options.stallLimit);
    else if (error == ERROR_WINHTTP_CONNECTION_ERROR)
      out.error = "the server closed the connection without a reply (WinHTTP error " + std::to_string(error) + ")";
    else
      out.error = "reading the reply: " + errorText(error);
    return Outcome::done;
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!api.queryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    out.error = "reading the reply: " + errorText(GetLastError());
    return Outcome::done;
  }
  out.reply.status = static_cast<int>(status);
  if (isRedirectStatus(out.reply.status)) {
    auto location = header(request.get(), WINHTTP_QUERY_LOCATION);
    if (location && !location->empty()) {
      out.location = toUtf8(*location);
      return Outcome::done;
    }
  }
  readBody(request.get(), options, out.reply);
  return Outcome::done;
}

// TLS 1.2 or later: 1.3 as well where the system accepts the flag.
bool requireModernTls(HINTERNET session) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (winHttp().setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return true;
  protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
  return winHttp().setOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) != FALSE;
}

}  // namespace

HttpExchange httpExchange(const Url& url, const HttpOptions& options) {
  HttpExchange out;
  const WinHttp& api = winHttp();
  if (!api.loaded()) {
    out.error = "winhttp.dll could not be loaded from the system folder";
    return out;
  }
  // An IPv6 literal goes to WinHTTP in its brackets, as in an address.
  auto host = toWide(url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host);
  const unsigned long port = std::stoul(url.port);  // parseUrl checked it
  if (!host || port == 0 || port > 65535) {
    out.error = "the address cannot be used: " + url.text();
    return out;
  }

  Internet session(
      api.open(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    out.error = "starting WinHTTP: " + errorText(GetLastError());
    return out;
  }
  if (url.secure() && !requireModernTls(session.get())) {
    out.error = "TLS with " + url.authority + ": TLS 1.2 cannot be required: " + errorText(GetLastError());
    return out;
  }
  const ProxyUse proxy = proxyFor(session.get(), url);
  Internet connection(api.connect(session.get(), host->c_str(), static_cast<INTERNET_PORT>(port), 0));
  if (!connection) {
    out.error = "connecting to " + url.authority + ": " + errorText(GetLastError());
    return out;
  }
  if (request(connection.get(), url, options, proxy, true, out) == Outcome::retryWithoutRevocation)
    request(connection.get(), url, options, proxy, false, out);
  return out;
}
