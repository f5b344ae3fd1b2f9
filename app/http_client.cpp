// Plain-HTTP GET on Beast. Each request gets a connection of its own, which is
// dropped once the reply is read: the callers make a handful of requests, so
// keeping connections for reuse would buy nothing. Beast leaves redirects to
// the caller, so they are followed here, with the Location resolved the way a
// browser resolves a link.
//
// The exchange runs as asynchronous operations on an io_context of its own,
// driven on the calling thread, so that a watch timer can end a wait that
// makes no progress; the caller still sees one blocking call.
#include "app/http_client.hpp"

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/text.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr int kMaxRedirects = 10;
// The certificate is a few kilobytes and the account answers are smaller; the
// limits only keep a broken server from exhausting memory.
constexpr std::uint64_t kBodyLimit = 64ull << 20;
constexpr std::uint32_t kHeaderLimit = 64u << 10;
constexpr std::string_view kUserAgent = "Ardentix/1.0";

struct Url {
  std::string authority;  // host[:port] as written, for the Host field
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;
  std::string path;   // starts with '/'; bytes outside ASCII percent-encoded
  std::string query;  // with its '?', or empty
};

bool isAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme of an absolute address (letters, digits, '+', '-', '.' before a
// colon, starting with a letter), lower-cased; nothing for a reference that
// has none.
std::optional<std::string> schemeOf(std::string_view s) {
  if (s.empty() || !isAsciiAlpha(s[0])) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':') {
      return lowerAscii(s.substr(0, i));
    }
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// A request line cannot carry white space or control bytes, and carries only
// ASCII; bytes above it are sent percent-encoded, as browsers do.
Result<std::string> requestTargetPart(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return Result<std::string>::failure("invalid character in the address");
    if (b >= 0x80) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += c;
    }
  }
  return {std::move(out), {}};
}

Result<Url> parseUrl(std::string_view url) {
  using R = Result<Url>;
  auto scheme = schemeOf(url);
  if (!scheme) return R::failure("no protocol scheme in the address");
  if (*scheme == "https") return R::failure("https is not supported: the service is reached over plain HTTP");
  if (*scheme != "http") return R::failure("unsupported protocol scheme \"" + *scheme + "\"");
  std::string_view rest = url.substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") return R::failure("no host in the address");
  rest.remove_prefix(2);
  // The fragment belongs to the reader of the page; it is never sent.
  rest = rest.substr(0, rest.find('#'));

  Url u;
  auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  for (char c : authority) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return R::failure("invalid character in the host");
  }
  if (authority.find('@') != std::string_view::npos)
    return R::failure("user information in the address is not supported");

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return R::failure("unclosed '[' in the host");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return R::failure("invalid host");
    if (!after.empty()) port = after.substr(1);
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return R::failure("no host in the address");

  u.authority = std::string(authority);
  if (port.empty()) {
    // "host:" means the default port; the Host field then names the host alone.
    if (!u.authority.empty() && u.authority.back() == ':') u.authority.pop_back();
    u.port = "80";
  } else {
    unsigned long value = 0;
    for (char c : port) {
      if (!isAsciiDigit(c) || value > 65535) return R::failure("invalid port \"" + std::string(port) + "\"");
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return R::failure("invalid port \"" + std::string(port) + "\"");
    u.port = std::string(port);
  }
  u.host = std::string(host);

  auto queryStart = target.find('?');
  auto path = requestTargetPart(target.substr(0, queryStart));
  auto query = requestTargetPart(queryStart == std::string_view::npos ? std::string_view{} : target.substr(queryStart));
  if (!path) return R::failure(path.error);
  if (!query) return R::failure(query.error);
  u.path = path.value.empty() ? "/" : std::move(path.value);
  u.query = std::move(query.value);
  return {std::move(u), {}};
}

// "." and ".." segments of a path that starts with '/', removed the way RFC
// 3986 resolves them; ".." never climbs above the root.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  std::string_view rest = path.substr(1);
  for (;;) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (segment == ".." && !kept.empty()) kept.pop_back();
    if (segment == "." || segment == "..") {
      if (last) kept.push_back({});  // "/a/b/.." names the directory "/a/"
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (auto segment : kept) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

// The address a Location names, relative to the address that answered with it.
std::string resolveLocation(const Url& base, std::string_view location) {
  location = location.substr(0, location.find('#'));
  if (schemeOf(location)) return std::string(location);
  if (location.substr(0, 2) == "//") return "http:" + std::string(location);
  std::string origin = "http://" + base.authority;
  if (location.empty()) return origin + base.path + base.query;
  if (location[0] == '?') return origin + base.path + std::string(location);

  auto queryStart = location.find('?');
  std::string_view refPath = location.substr(0, queryStart);
  std::string_view refQuery = queryStart == std::string_view::npos ? std::string_view{} : location.substr(queryStart);
  std::string merged;
  if (!refPath.empty() && refPath[0] == '/') {
    merged = refPath;
  } else {
    merged = base.path.substr(0, base.path.rfind('/') + 1);
    merged += refPath;
  }
  return origin + removeDotSegments(merged) + std::string(refQuery);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One connection to the server, under watch: once nothing has been read from
// it for the stall limit (counted from the start of connecting, then from the
// latest byte read), the socket is closed, which ends the step under way with
// an error. Beast reads and writes through it as through the socket, so every
// read that brings bytes is seen, however Beast groups them.
class WatchedConnection {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit WatchedConnection(std::chrono::milliseconds stallLimit) : m_limit(stallLimit) {}

  executor_type get_executor() { return m_socket.get_executor(); }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    m_socket.async_read_some(buffers, [this, h = std::forward<Handler>(handler)](ErrorCode ec, std::size_t n) mutable {
      if (n > 0) m_lastRead = Clock::now();
      std::move(h)(ec, n);
    });
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    m_socket.async_write_some(buffers, std::forward<Handler>(handler));
  }

  ErrorCode connect(const tcp::resolver::results_type& endpoints) {
    m_lastRead = Clock::now();
    return step([&](auto done) { asio::async_connect(m_socket, endpoints, std::move(done)); });
  }

  // Runs one asynchronous operation to its end: `start` begins it on this
  // connection with the completion handler it is given. Its error; timed_out
  // when it failed because the watch closed the socket.
  template <class Start>
  ErrorCode step(Start start) {
    ErrorCode result;
    m_stepDone = false;
    start([this, &result](const ErrorCode& ec, auto&&...) {
      result = ec;
      m_stepDone = true;
      m_watch.cancel();
    });
    watch();
    m_io.restart();
    m_io.run();
    return result && m_stalled ? ErrorCode(asio::error::timed_out) : result;
  }

  bool stalled() const { return m_stalled; }

  void close() {
    ErrorCode ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
  }

 private:
  void watch() {
    m_watch.expires_at(m_lastRead + m_limit);
    m_watch.async_wait([this](const ErrorCode& ec) {
      if (ec || m_stepDone) return;
      // A read since the timer was set moved the limit on.
      if (Clock::now() < m_lastRead + m_limit) return watch();
      m_stalled = true;
      ErrorCode ignored;
      m_socket.close(ignored);
    });
  }

  asio::io_context m_io;
  tcp::socket m_socket{m_io};
  asio::steady_timer m_watch{m_io};
  std::chrono::milliseconds m_limit;
  Clock::time_point m_lastRead;
  bool m_stepDone = false;
  bool m_stalled = false;
};

// "60 s", or "1500 ms" for a limit that is not whole seconds.
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// One exchange on a fresh connection: an error text, or the Location of a
// redirect, or the final reply.
struct Outcome {
  std::string error;
  std::optional<std::string> location;
  HttpReply reply;
};

Outcome requestOnce(const Url& url, std::chrono::milliseconds stallLimit) {
  Outcome out;
  asio::io_context resolving;
  ErrorCode ec;
  tcp::resolver resolver(resolving);
  auto endpoints = resolver.resolve(url.host, url.port, ec);
  if (ec) {
    out.error = "looking up " + url.host + ": " + ec.message();
    return out;
  }

  WatchedConnection connection(stallLimit);
  auto failure = [&](const std::string& doing, const std::string& silence = "nothing received") {
    return doing + ": " + (connection.stalled() ? silence + " for " + durationText(stallLimit) : ec.message());
  };

  ec = connection.connect(endpoints);
  if (ec) {
    out.error = failure("connecting to " + url.authority, "no answer");
    return out;
  }

  http::request<http::empty_body> request{http::verb::get, url.path + url.query, 11};
  request.set(http::field::host, url.authority);
  request.set(http::field::user_agent, kUserAgent);
  ec = connection.step([&](auto done) { http::async_write(connection, request, std::move(done)); });
  if (ec) {
    out.error = failure("sending the request");
    return out;
  }

  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(kBodyLimit);
    ec = connection.step([&](auto done) { http::async_read_header(connection, buffer, *parser, std::move(done)); });
    if (ec) {
      bool closed = ec == http::error::end_of_stream || ec == asio::error::eof;
      out.error = closed ? "the server closed the connection without a reply" : failure("reading the reply");
      return out;
    }
    // An interim reply (100 Continue and the like) precedes the real one.
    auto status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }

  auto& message = parser->get();
  out.reply.status = static_cast<int>(message.result_int());
  if (isRedirect(out.reply.status)) {
    auto location = message[http::field::location];
    if (!location.empty()) {
      out.location = std::string(location);
      return out;
    }
  }

  ec = connection.step([&](auto done) { http::async_read(connection, buffer, *parser, std::move(done)); });
  // A body that breaks off, or stops coming, is still worth having: the
  // caller decides whether a partial answer is of any use.
  out.reply.bodyComplete = !ec;
  out.reply.body = std::move(message.body());
  connection.close();
  return out;
}

}  // namespace

Result<HttpReply> httpGet(const std::string& url, std::chrono::milliseconds stallLimit) {
  std::string current = url;
  for (int followed = 0;; ++followed) {
    auto fail = [&](const std::string& why) { return Result<HttpReply>::failure("Get \"" + current + "\": " + why); };
    auto parsed = parseUrl(current);
    if (!parsed) return fail(parsed.error);
    auto outcome = requestOnce(parsed.value, stallLimit);
    if (!outcome.error.empty()) return fail(outcome.error);
    if (!outcome.location) return {std::move(outcome.reply), {}};
    if (followed == kMaxRedirects) return fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    current = resolveLocation(parsed.value, *outcome.location);
  }
}
