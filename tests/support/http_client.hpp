// A plain HTTP/1.1 client for the tests: one connection, requests written as
// given (so malformed ones can be sent too), replies parsed by Beast.
#pragma once

#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <optional>
#include <string>

namespace testing_http {

namespace http = boost::beast::http;
namespace asio = boost::asio;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Connection {
 public:
  explicit Connection(unsigned short port);
  // Sends `raw` bytes as they are and reads one reply; nothing when the
  // server closed the connection or sent no valid reply. `head` marks a reply
  // to a HEAD request, which has no body whatever its headers say.
  std::optional<Reply> exchange(const std::string& raw, bool head = false);
  // A well-formed request with Host 127.0.0.1:port unless `host` is given.
  std::optional<Reply> request(const std::string& method, const std::string& target,
                               const std::map<std::string, std::string>& headers = {}, const std::string& body = {},
                               std::optional<std::string> host = {});
  void sendRaw(const std::string& raw);
  // Shuts the connection down in both directions; from another thread, this
  // ends a read that waits on it.
  void shutdown();
  bool closedByPeer();  // true when a read gets end of stream

 private:
  asio::io_context m_io;
  asio::ip::tcp::socket m_socket{m_io};
  boost::beast::flat_buffer m_buffer;
  unsigned short m_port;
};

// The header the pages send with every action, and without which the program
// runs none: X-Requested-With: XMLHttpRequest.
inline std::map<std::string, std::string> pageHeaders() { return {{"X-Requested-With", "XMLHttpRequest"}}; }

// A request that ends the program ("shutdown", "complete-reg"), sent as the
// pages send it (with pageHeaders, besides `headers`), whose reply
// may never come: the program may end before it is written. Waits at most
// `limit` for it. Under Wine the connection of such a request has been seen
// to stay open after the program had ended, so the wait must be bounded; the
// caller checks the program's end itself.
std::optional<Reply> fetchEnding(unsigned short port, const std::string& target,
                                 std::chrono::seconds limit = std::chrono::seconds(20),
                                 const std::map<std::string, std::string>& headers = {}, const std::string& body = {});

// One request on a fresh connection.
std::optional<Reply> fetch(unsigned short port, const std::string& method, const std::string& target,
                           const std::map<std::string, std::string>& headers = {}, const std::string& body = {});

}  // namespace testing_http
