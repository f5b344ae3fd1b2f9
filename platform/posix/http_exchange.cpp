// POSIX side of the HTTP client's exchange (base/http_client.hpp): Beast over
// Asio, with Asio's SSL stream (OpenSSL) for https. Each request gets a
// connection of its own, which is dropped once the reply is read: the callers
// make a handful of requests, so keeping connections for reuse would buy
// nothing.
//
// https: TLS 1.2 or later, SNI, the server's chain verified against the
// embedded public CA bundle (the asset "ui/dest/curl-cacert.crt", the same
// bundle git and Composer are given) and the host name (or IP address) checked
// against the certificate. The roots in the file that the setting
// KESTRUNE_EXTRA_ROOTS names are trusted as well: that is how the tests and
// the demo run trust their stand-in service's own root.
//
// The exchange runs as asynchronous operations on an io_context of its own,
// driven on the calling thread, so that a watch timer can end a wait that
// makes no progress; the caller still sees one blocking call.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <utility>  // Boost 1.74's Asio uses std::exchange without including it

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/assets.hpp"
#include "base/http_client.hpp"
#include "base/platform.hpp"
#include "installer/files.hpp"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr std::uint32_t kHeaderLimit = 64u << 10;
constexpr std::string_view kUserAgent = "Ardentix/1.0";

// One connection to the server, under watch: once nothing has been read from
// it for the stall limit (counted from the start of connecting, then from the
// latest byte read), the socket is closed, which ends the step under way with
// an error. Beast reads and writes through it as through the socket, so every
// read that brings bytes is seen, however Beast groups them.
class WatchedConnection {
 public:
  using executor_type = tcp::socket::executor_type;
  // What Asio's SSL stream asks of the layer below it.
  using lowest_layer_type = tcp::socket;

  explicit WatchedConnection(std::chrono::milliseconds stallLimit) : m_limit(stallLimit) {}

  executor_type get_executor() { return m_socket.get_executor(); }
  lowest_layer_type& lowest_layer() { return m_socket; }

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

// Every certificate of a PEM text added to `store`; how many.
int addRoots(X509_STORE* store, std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  int added = 0;
  while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(bio);
  return added;
}

// The client's TLS settings: TLS 1.2 or later, the
// peer verified against the embedded bundle and the extra roots, its name (or
// address) checked. Errors in the set-up leave a context that trusts nothing.
Result<bool> configureTls(ssl::context& context) {
  using R = Result<bool>;
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  context.set_verify_mode(ssl::verify_peer);
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  int roots = 0;
  if (auto bundle = Asset("ui/dest/curl-cacert.crt")) roots += addRoots(store, bundle.value);
  if (auto extra = settingOverride("KESTRUNE_EXTRA_ROOTS")) {
    auto text = readWholeFile(*extra);
    if (!text) return R::failure("reading the extra roots: " + text.error);
    roots += addRoots(store, text.value);
  }
  if (roots == 0) return R::failure("no trusted root certificates");
  return {true, {}};
}

// The name check and SNI on one connection: an IP literal is matched against
// the certificate's IP addresses (and sent no SNI, which names hosts only);
// any other host against its DNS names.
bool expectPeer(SSL* native, const std::string& host) {
  ErrorCode ec;
  asio::ip::make_address(host, ec);
  if (!ec) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), host.c_str()) == 1;
  SSL_set_hostflags(native, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(native, host.c_str()) == 1 && SSL_set_tlsext_host_name(native, host.c_str()) == 1;
}

// Sends the request on `stream` and reads the reply; `connection` is the
// watched socket under it, `failure` words a failed step.
template <class Stream, class Failure>
void exchangeOn(Stream& stream, WatchedConnection& connection, const Url& url, const HttpOptions& options,
                HttpExchange& out, Failure failure) {
  ErrorCode ec;
  http::request<http::empty_body> request{http::verb::get, url.target(), 11};
  request.set(http::field::host, url.authority);
  request.set(http::field::user_agent, kUserAgent);
  ec = connection.step([&](auto done) { http::async_write(stream, request, std::move(done)); });
  if (ec) {
    out.error = failure("sending the request", ec);
    return;
  }

  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  for (;;) {
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(options.bodyLimit);
    ec = connection.step([&](auto done) { http::async_read_header(stream, buffer, *parser, std::move(done)); });
    if (ec == http::error::body_limit && parser->is_header_done()) {
      // The head announced a body over the limit: the reply is there, its
      // body is not read.
      out.reply.status = static_cast<int>(parser->get().result_int());
      out.reply.bodyTooLarge = true;
      return;
    }
    if (ec) {
      bool closed = ec == http::error::end_of_stream || ec == asio::error::eof;
      out.error = closed ? "the server closed the connection without a reply" : failure("reading the reply", ec);
      return;
    }
    // An interim reply (100 Continue and the like) precedes the real one.
    auto status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }

  auto& message = parser->get();
  out.reply.status = static_cast<int>(message.result_int());
  if (isRedirectStatus(out.reply.status)) {
    auto location = message[http::field::location];
    if (!location.empty()) {
      out.location = std::string(location);
      return;
    }
  }

  ec = connection.step([&](auto done) { http::async_read(stream, buffer, *parser, std::move(done)); });
  // A body that breaks off, or stops coming, is still worth having: the
  // caller decides whether a partial answer is of any use.
  out.reply.bodyComplete = !ec;
  out.reply.bodyTooLarge = ec == http::error::body_limit;
  out.reply.body = std::move(message.body());
}

}  // namespace

HttpExchange httpExchange(const Url& url, const HttpOptions& options) {
  HttpExchange out;
  asio::io_context resolving;
  ErrorCode ec;
  tcp::resolver resolver(resolving);
  auto endpoints = resolver.resolve(url.host, url.port, ec);
  if (ec) {
    out.error = "looking up " + url.host + ": " + ec.message();
    return out;
  }

  WatchedConnection connection(options.stallLimit);
  auto failure = [&](const std::string& doing, const ErrorCode& why, const std::string& silence = "nothing received") {
    return doing + ": " + (connection.stalled() ? silence + " for " + durationText(options.stallLimit) : why.message());
  };

  ec = connection.connect(endpoints);
  if (ec) {
    out.error = failure("connecting to " + url.authority, ec, "no answer");
    return out;
  }

  if (!url.secure()) {
    exchangeOn(connection, connection, url, options, out, failure);
    connection.close();
    return out;
  }

  ssl::context context(ssl::context::tls_client);
  auto configured = configureTls(context);
  if (!configured) {
    out.error = "TLS with " + url.authority + ": " + configured.error;
    return out;
  }
  ssl::stream<WatchedConnection&> stream(connection, context);
  if (!expectPeer(stream.native_handle(), url.host)) {
    out.error = "TLS with " + url.authority + ": the host name cannot be checked";
    return out;
  }
  ec = connection.step([&](auto done) { stream.async_handshake(ssl::stream_base::client, std::move(done)); });
  if (ec) {
    std::string why = failure("TLS handshake with " + url.authority, ec);
    const long verified = SSL_get_verify_result(stream.native_handle());
    if (verified != X509_V_OK) why += " (" + std::string(X509_verify_cert_error_string(verified)) + ")";
    out.error = why;
    return out;
  }
  exchangeOn(stream, connection, url, options, out, failure);
  connection.close();
  return out;
}
