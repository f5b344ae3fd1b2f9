#include "app/server.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/router.hpp"
#include "base/http.hpp"
#include "base/peer.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

void ListenerDeleter::operator()(Listener* l) const { delete l; }

namespace {

std::atomic<bool> stopping{false};

// Limits of one request; a larger one is refused and its connection closed.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";

bool temporaryAcceptError(const boost::system::error_code& ec) {
  using boost::system::errc::errc_t;
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::connection_reset || ec == boost::system::errc::too_many_files_open_in_system;
}

// Whether the client's end of `sock` belongs to us (base/peer.hpp).
bool fromUs(const tcp::socket& sock) {
  boost::system::error_code ec;
  const auto client = sock.remote_endpoint(ec);
  if (ec) return false;
  const auto server = sock.local_endpoint(ec);
  if (ec) return false;
  return peerIsOurs(client.port(), server.port());
}

void answer(tcp::socket& sock, const std::string& ownHost, bool peerIsUs, AppContext& context,
            http::request<http::string_body>&& message, bool& keepAlive, boost::system::error_code& ec) {
  ResponseWriter w;
  w.response.version(message.version());
  keepAlive = message.keep_alive();
  if (!peerIsUs) {
    w.response.result(http::status::forbidden);
    keepAlive = false;
  } else if (message[http::field::host] != ownHost) {
    w.response.result(http::status::forbidden);
  } else if (auto target = parseTarget(message.target())) {
    Request r{std::move(message), std::move(target->path), std::move(target->rawQuery)};
    route(w, r, context);
  } else {
    w.response.result(http::status::bad_request);
    keepAlive = false;
  }
  w.response.keep_alive(keepAlive);
  w.response.prepare_payload();
  http::write(sock, w.response, ec);
}

void session(tcp::socket sock, std::string ownHost, AppContext& context) {
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  // Whose the client's end is, asked once per connection and only when its
  // first request has come: a client that sends nothing costs no lookup, and
  // under Wine a socket is named its process's only once that process has
  // written to it.
  std::optional<bool> peerIsUs;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    http::read(sock, buffer, parser, ec);
    if (ec) {
      // A client that simply went away gets nothing; a malformed request a 400.
      if (ec != http::error::end_of_stream && ec != asio::error::eof && ec != asio::error::connection_reset)
        asio::write(sock, asio::buffer(kBadRequest), ec);
      break;
    }
    if (!peerIsUs) peerIsUs = fromUs(sock);
    bool keepAlive = false;
    answer(sock, ownHost, *peerIsUs, context, parser.release(), keepAlive, ec);
    if (ec || !keepAlive) break;
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

}  // namespace

Result<ListenerPtr> openListener() {
  ListenerPtr l(new Listener);
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  l->acceptor.open(endpoint.protocol(), ec);
  if (!ec) l->acceptor.bind(endpoint, ec);
  if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Result<ListenerPtr>::failure("listen tcp 127.0.0.1:0: " + ec.message());
  return Result<ListenerPtr>{std::move(l), {}};
}

std::string listenerAddress(const Listener& l) {
  boost::system::error_code ec;
  auto endpoint = l.acceptor.local_endpoint(ec);
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::string serve(Listener& l, AppContext& context) {
  const std::string ownHost = listenerAddress(l);
  std::chrono::milliseconds backoff{0};
  for (;;) {
    tcp::socket sock(l.io);
    boost::system::error_code ec;
    l.acceptor.accept(sock, ec);
    if (ec) {
      if (!temporaryAcceptError(ec)) return "accept tcp " + ownHost + ": " + ec.message();
      backoff = backoff.count() ? std::min(backoff * 2, std::chrono::milliseconds(1000)) : std::chrono::milliseconds(5);
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    // Without a thread to be had right now, this connection is dropped (the
    // socket goes with the work) and the next one may fare better.
    startDetached(
        [sock = std::move(sock), ownHost, &context]() mutable { session(std::move(sock), ownHost, context); });
  }
}

void serverTask(ListenerPtr l, AppContext& context) {
  std::string failure = serve(*l, context);
  if (stopping) return;
  std::fprintf(stderr, "%s%s\n", logTimestamp().c_str(), failure.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void serverStopping() { stopping = true; }
