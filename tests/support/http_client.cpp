#include "support/http_client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <future>

namespace testing_http {

Connection::Connection(unsigned short port) : m_port(port) {
  m_socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
}

void Connection::sendRaw(const std::string& raw) { asio::write(m_socket, asio::buffer(raw)); }

std::optional<Reply> Connection::exchange(const std::string& raw, bool head) {
  boost::system::error_code ec;
  asio::write(m_socket, asio::buffer(raw), ec);
  if (ec) return std::nullopt;
  http::response_parser<http::string_body> parser;
  // 64u << 20 is 67,108,864 bytes; a longer body makes the read fail, so the caller gets nothing.
  parser.body_limit(64u << 20);
  // Without this, a HEAD reply with a Content-Length would keep the read waiting for a body that
  // never comes.
  parser.skip(head);
  // Bytes read past this reply stay in m_buffer for the next exchange on the connection.
  http::read(m_socket, m_buffer, parser, ec);
  if (ec) return std::nullopt;
  auto& msg = parser.get();
  Reply r;
  r.status = static_cast<int>(msg.result_int());
  for (auto& field : msg) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // When a header is repeated, the last value wins.
    r.headers[name] = std::string(field.value());
  }
  r.body = std::move(msg.body());
  return r;
}

std::optional<Reply> Connection::request(const std::string& method, const std::string& target,
                                         const std::map<std::string, std::string>& headers, const std::string& body,
                                         std::optional<std::string> host) {
  std::string raw = method + " " + target + " HTTP/1.1\r\n";
  raw += "Host: " + host.value_or("127.0.0.1:" + std::to_string(m_port)) + "\r\n";
  for (auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
  // A POST with no body still states its length, as 0.
  if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  return exchange(raw, method == "HEAD");
}

void Connection::shutdown() { ::shutdown(m_socket.native_handle(), SHUT_RDWR); }

// Blocks until a byte or the end arrives; a byte that does arrive is consumed.
bool Connection::closedByPeer() {
  char c;
  boost::system::error_code ec;
  m_socket.read_some(asio::buffer(&c, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

std::optional<Reply> fetch(unsigned short port, const std::string& method, const std::string& target,
                           const std::map<std::string, std::string>& headers, const std::string& body) {
  Connection c(port);
  return c.request(method, target, headers, body);
}

std::optional<Reply> fetchEnding(unsigned short port, const std::string& target, std::chrono::seconds limit,
                                 const std::map<std::string, std::string>& headers, const std::string& body) {
  std::unique_ptr<Connection> c;
  try {
    c = std::make_unique<Connection>(port);
  } catch (const std::exception&) {
    return std::nullopt;  // the program had already gone
  }
  std::map<std::string, std::string> all = pageHeaders();
  for (const auto& [name, value] : headers) all[name] = value;
  auto reply = std::async(std::launch::async, [&] { return c->request("POST", target, all, body); });
  // The shutdown ends the worker's blocked read, so get() returns, with nothing if no full reply
  // came.
  if (reply.wait_for(limit) != std::future_status::ready) c->shutdown();
  return reply.get();
}

}  // namespace testing_http
