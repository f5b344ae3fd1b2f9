// httpGet against the loopback stand-in service, plus a canned one-reply
// server for the replies the stand-in does not produce. The stand-in speaks
// plain HTTP and TLS on one port; most cases ask it in plain HTTP, the TLS
// cases at the end over https. This executable's asset table holds no public
// bundle, so the tests' root (KESTRUNE_EXTRA_ROOTS) is all that https trusts.
#include "base/http_client.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/service.hpp"
#include "support/tls.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using testing_env::ScopedEnv;
using testing_service::StandInService;

// A loopback port that nothing listens on: bound once by the system's choice,
// then released.
unsigned short unusedPort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// How long the servers below hold a connection that the client leaves open,
// so that a client that never gives up still sees an end.
constexpr auto kHold = std::chrono::seconds(10);

// Answers one connection with fixed bytes, after reading the request head,
// then closes it; or, told to hold, keeps it open and silent until the client
// closes it (or kHold passes).
class CannedServer {
 public:
  enum class Then { Close, Hold };

  explicit CannedServer(std::string reply, Then then = Then::Close) : m_reply(std::move(reply)), m_then(then) {
    m_thread = std::thread([this] { serveOne(); });
  }
  ~CannedServer() {
    if (!m_accepted) {
      // Nothing connected (the test failed early): connect to free the accept.
      boost::system::error_code ec;
      asio::io_context io;
      tcp::socket poke(io);
      poke.connect(m_acceptor.local_endpoint(), ec);
      poke.close(ec);
    }
    if (m_thread.joinable()) m_thread.join();
  }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + target;
  }
  // Held: whether the client closed the connection before kHold ran out.
  bool clientLeftFirst() {
    if (m_thread.joinable()) m_thread.join();
    return m_clientLeft;
  }

 private:
  void serveOne() {
    boost::system::error_code ec;
    tcp::socket socket(m_io);
    m_acceptor.accept(socket, ec);
    m_accepted = true;
    if (ec) return;
    std::string request;
    asio::read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", ec);
    asio::write(socket, asio::buffer(m_reply), ec);
    if (m_then == Then::Close) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    // The client sends nothing more: the socket turns readable when it closes.
    pollfd watched{socket.native_handle(), POLLIN, 0};
    m_clientLeft = poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(kHold).count())) == 1;
  }

  std::string m_reply;
  Then m_then;
  bool m_clientLeft = false;
  asio::io_context m_io;
  tcp::acceptor m_acceptor{m_io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::atomic<bool> m_accepted{false};
  std::thread m_thread;
};

// A listener that never accepts, with its one place in the queue taken by a
// connection of its own: a further connection attempt gets no answer at all,
// as from an address that drops it. After kHold the listener is closed, which
// refuses the attempt at its next try.
class UnansweredListener {
 public:
  UnansweredListener() {
    m_acceptor.open(tcp::v4());
    m_acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    m_acceptor.listen(0);
    m_port = m_acceptor.local_endpoint().port();
    m_filler.connect(m_acceptor.local_endpoint());
    m_full =
        testing_program::waitFor([this] { return queueFull(); }, std::chrono::seconds(5), std::chrono::milliseconds(5));
    m_thread = std::thread([this] {
      std::unique_lock lock(m_mutex);
      if (m_wake.wait_for(lock, kHold, [this] { return m_released; })) return;
      m_ranOut = true;
      boost::system::error_code ec;
      m_acceptor.close(ec);
    });
  }
  ~UnansweredListener() { release(); }

  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(m_port) + target; }
  // Whether the filler took the queue's place, so that attempts go unanswered.
  bool full() const { return m_full; }
  // Ends the hold; true when it had not run out.
  bool release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return !m_ranOut;
  }

 private:
  bool queueFull() {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(m_acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
    return info.tcpi_unacked > info.tcpi_sacked;  // of a listener: queued, and the backlog
  }

  asio::io_context m_io;
  tcp::acceptor m_acceptor{m_io};
  tcp::socket m_filler{m_io};
  unsigned short m_port = 0;
  bool m_full = false;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_released = false;
  bool m_ranOut = false;
  std::thread m_thread;
};

// Text with every byte value a body may carry, long enough to span many reads.
std::string variedBody(std::size_t size) {
  std::string body;
  body.reserve(size);
  for (std::size_t i = 0; i < size; ++i) body += static_cast<char>('!' + (i * 7 + i / 91) % 90);
  return body;
}

class HttpGetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service = std::make_unique<StandInService>(); }
  static void TearDownTestSuite() { service.reset(); }
  void SetUp() override { service->reset(); }

  static void configure(const json& settings) { service->configure(settings.dump()); }

  static std::unique_ptr<StandInService> service;
  ScopedEnv m_roots{"KESTRUNE_EXTRA_ROOTS", testing_tls::pem("root")};
};

std::unique_ptr<StandInService> HttpGetTest::service;

// ---- replies ---------------------------------------------------------------

TEST_F(HttpGetTest, ReadsStatusAndBodyWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
  };
  const Case cases[] = {
      {200, "plain text"},
      {201, "{\"created\":true}"},
      {400, "bad request page"},
      {403, ""},
      {404, "{\"error\":\"no such user\"}"},
      {410, "gone"},
      {500, "<html>internal error</html>"},
      {503, std::string("nul\0inside and \xc3\xa9", 18)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    configure({{"cert", {{"status", c.status}, {"body", c.body}}}});
    auto reply = httpGet(service->httpUrl("/kestrune-ca.crt"));
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_EQ(reply.value.status, c.status);
    EXPECT_EQ(reply.value.body, c.body);
    EXPECT_TRUE(reply.value.bodyComplete);
  }
}

TEST_F(HttpGetTest, ReadsTheWholeBodyWhateverItsFraming) {
  const std::string body = variedBody(300 * 1024);
  for (const char* framing : {"length", "chunked", "close"}) {
    SCOPED_TRACE(framing);
    configure({{"cert", {{"body", body}, {"framing", framing}}}});
    auto reply = httpGet(service->httpUrl("/kestrune-ca.crt"));
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_EQ(reply.value.status, 200);
    EXPECT_TRUE(reply.value.bodyComplete);
    EXPECT_EQ(reply.value.body.size(), body.size());
    EXPECT_TRUE(reply.value.body == body);
  }
}

TEST_F(HttpGetTest, ReadsABinaryBodyIntact) {
  const std::string file = FIXTURES_DIR "/assets/img/chrome.png";
  const std::string bytes = testing_program::readFile(file);
  ASSERT_GT(bytes.size(), 0u);
  StandInService servingTheFile({"--cert", file});
  configure({{"cert", {{"bodyFile", file}}}});
  for (auto* source : {&servingTheFile, service.get()}) {
    auto reply = httpGet(source->httpUrl("/kestrune-ca.crt"));
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_TRUE(reply.value.bodyComplete);
    EXPECT_TRUE(reply.value.body == bytes);
  }
}

TEST_F(HttpGetTest, WaitsForSlowAndDelayedReplies) {
  const std::string body = variedBody(700);
  const json cases[] = {
      {{"body", body}, {"mode", "slow"}},
      {{"body", body}, {"mode", "slow"}, {"framing", "chunked"}},
      {{"body", body}, {"delay", 0.5}},
  };
  for (const auto& settings : cases) {
    SCOPED_TRACE(settings.dump());
    configure({{"cert", settings}});
    auto reply = httpGet(service->httpUrl("/kestrune-ca.crt"));
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_TRUE(reply.value.bodyComplete);
    EXPECT_EQ(reply.value.body, body);
  }
}

TEST_F(HttpGetTest, BodyCutShortKeepsTheBytesReadAndTheStatus) {
  const std::string body = variedBody(1000);
  struct Case {
    int status;
    int cutAt;
  };
  for (auto c : {Case{200, 0}, Case{200, 1}, Case{200, 500}, Case{200, 999}, Case{500, 300}}) {
    SCOPED_TRACE(std::to_string(c.status) + " cut at " + std::to_string(c.cutAt));
    configure({{"cert", {{"status", c.status}, {"body", body}, {"mode", "cut"}, {"cutAt", c.cutAt}}}});
    auto reply = httpGet(service->httpUrl("/kestrune-ca.crt"));
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_EQ(reply.value.status, c.status);
    EXPECT_FALSE(reply.value.bodyComplete);
    EXPECT_EQ(reply.value.body, body.substr(0, c.cutAt));
  }
}

TEST_F(HttpGetTest, ChunkedBodyCutShortKeepsTheChunksRead) {
  CannedServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n5\r\nwor");
  auto reply = httpGet(server.url("/x"));
  ASSERT_TRUE(reply) << reply.error;
  EXPECT_EQ(reply.value.status, 200);
  EXPECT_FALSE(reply.value.bodyComplete);
  // The torn chunk may or may not be delivered; the whole one must be.
  EXPECT_EQ(reply.value.body.substr(0, 5), "hello");
  EXPECT_EQ(std::string("helloworld").substr(0, reply.value.body.size()), reply.value.body);
}

TEST_F(HttpGetTest, InterimReplyIsSkipped) {
  CannedServer server(
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
  auto reply = httpGet(server.url("/x"));
  ASSERT_TRUE(reply) << reply.error;
  EXPECT_EQ(reply.value.status, 200);
  EXPECT_EQ(reply.value.body, "final");
  EXPECT_TRUE(reply.value.bodyComplete);
}

TEST_F(HttpGetTest, ReplyThatIsNotHttpIsAnError) {
  CannedServer server("SSH-2.0-OpenSSH_9.2\r\n\r\n");
  auto reply = httpGet(server.url("/x"));
  EXPECT_FALSE(reply);
  EXPECT_EQ(reply.error.rfind("Get \"" + server.url("/x") + "\": ", 0), 0u) << reply.error;
}

TEST_F(HttpGetTest, ConnectionClosedWithoutReplyIsAnError) {
  configure({{"link", {{"mode", "close"}}}});
  const std::string url = service->httpUrl("/api/user/link");
  auto reply = httpGet(url);
  EXPECT_FALSE(reply);
  EXPECT_EQ(reply.error.rfind("Get \"" + url + "\": ", 0), 0u) << reply.error;
  EXPECT_EQ(service->requestedTargets(), std::vector<std::string>{"/api/user/link"});
}

TEST(HttpGet, NothingListeningIsAnErrorAtOnce) {
  const std::string url = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/kestrune-ca.crt";
  auto start = std::chrono::steady_clock::now();
  auto reply = httpGet(url);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(reply);
  EXPECT_EQ(reply.error.rfind("Get \"" + url + "\": ", 0), 0u) << reply.error;
  EXPECT_LT(took, std::chrono::seconds(5));
}

// ---- waiting without progress ----------------------------------------------

constexpr std::chrono::milliseconds kShortStall{1000};

struct TimedReply {
  Result<HttpReply> reply;
  std::chrono::steady_clock::duration took;
};

TimedReply timedGet(const std::string& url) {
  auto start = std::chrono::steady_clock::now();
  auto reply = httpGet(url, kShortStall);
  return {std::move(reply), std::chrono::steady_clock::now() - start};
}

TEST(HttpGetStall, ConnectionAttemptWithoutAnswerIsAnErrorAfterTheLimit) {
  UnansweredListener listener;
  ASSERT_TRUE(listener.full());
  const std::string url = listener.url("/kestrune-ca.crt");
  auto [reply, took] = timedGet(url);
  EXPECT_TRUE(listener.release()) << "still connecting when the listener closed";
  EXPECT_FALSE(reply);
  EXPECT_EQ(reply.error.rfind("Get \"" + url + "\": connecting to 127.0.0.1:", 0), 0u) << reply.error;
  EXPECT_GE(took, kShortStall);
}

TEST(HttpGetStall, ServerFallingSilentBeforeTheHeadIsWholeIsAnErrorAfterTheLimit) {
  const std::string sent[] = {
      "",
      "HTTP/1.1 200 OK\r\nContent-Le",
      "HTTP/1.1 100 Continue\r\n\r\n",
  };
  for (const auto& bytes : sent) {
    SCOPED_TRACE(json(bytes).dump());
    CannedServer server(bytes, CannedServer::Then::Hold);
    auto [reply, took] = timedGet(server.url("/x"));
    EXPECT_TRUE(server.clientLeftFirst()) << "still waiting when the server closed";
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error.rfind("Get \"" + server.url("/x") + "\": ", 0), 0u) << reply.error;
    EXPECT_GE(took, kShortStall);
  }
}

// A server that takes the connection and says nothing to the client's TLS
// greeting holds the handshake until the limit, not for ever.
TEST(HttpGetStall, ServerSilentInTheTlsHandshakeIsAnErrorAfterTheLimit) {
  ScopedEnv roots("KESTRUNE_EXTRA_ROOTS", testing_tls::pem("root"));
  CannedServer server("", CannedServer::Then::Hold);
  const std::string url = "https" + server.url("/x").substr(std::string("http").size());
  auto [reply, took] = timedGet(url);
  EXPECT_TRUE(server.clientLeftFirst()) << "still waiting when the server closed";
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error.rfind("Get \"" + url + "\": ", 0), 0u) << reply.error;
  EXPECT_NE(reply.error.find("TLS"), std::string::npos) << reply.error;
  EXPECT_GE(took, kShortStall);
}

TEST(HttpGetStall, BodyFallingSilentEndsThereAfterTheLimit) {
  struct Case {
    std::string sent;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", 200, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", 200, "hello"},
      {"HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 404, "hello"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", 200, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json(c.sent).dump());
    CannedServer server(c.sent, CannedServer::Then::Hold);
    auto [reply, took] = timedGet(server.url("/x"));
    EXPECT_TRUE(server.clientLeftFirst()) << "still waiting when the server closed";
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_EQ(reply.value.status, c.status);
    EXPECT_FALSE(reply.value.bodyComplete);
    EXPECT_EQ(reply.value.body, c.body);
    EXPECT_GE(took, kShortStall);
  }
}

// The limit counts from the latest byte: a body that trickles in for longer
// than the limit, but never pauses that long, is read whole.
TEST_F(HttpGetTest, TrickleLongerThanTheLimitInAllIsReadWhole) {
  const std::string body = variedBody(48 * 64);  // 48 pieces with a pause after each
  for (const char* framing : {"length", "chunked"}) {
    SCOPED_TRACE(framing);
    configure({{"cert", {{"body", body}, {"mode", "slow"}, {"framing", framing}}}});
    auto [reply, took] = timedGet(service->httpUrl("/kestrune-ca.crt"));
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_TRUE(reply.value.bodyComplete);
    EXPECT_TRUE(reply.value.body == body);
    EXPECT_GT(took, kShortStall) << "the trickle did not outlast the limit";
  }
}

// ---- the request -----------------------------------------------------------

TEST_F(HttpGetTest, SendsGetWithHostAndUserAgentOnly) {
  auto reply = httpGet(service->httpUrl("/api/user/link"));
  ASSERT_TRUE(reply) << reply.error;
  auto log = service->requestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  std::map<std::string, std::string> headers;
  for (auto& field : log[0]["headers"]) {
    std::string name = field[0];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(headers.count(name), 0u) << "twice: " << name;
    headers[name] = field[1];
  }
  EXPECT_EQ(headers.size(), 2u) << log[0]["headers"].dump();
  EXPECT_EQ(headers["host"], service->host());
  EXPECT_FALSE(headers["user-agent"].empty());
}

TEST_F(HttpGetTest, SendsTheTargetOfTheAddress) {
  const std::string h = service->host();
  struct Case {
    std::string url;
    std::string target;
  };
  const Case cases[] = {
      {"http://" + h + "/api/user/link", "/api/user/link"},
      {"HTTP://" + h + "/api/user/link", "/api/user/link"},
      {"hTTp://" + h + "/user/a?x=1&y=%20", "/user/a?x=1&y=%20"},
      {"http://" + h + "/user/a#fragment", "/user/a"},
      {"http://" + h, "/"},
      {"http://" + h + "?q=1", "/?q=1"},
      {"http://" + h + "/user/a%2Fb", "/user/a%2Fb"},
      {"http://" + h + "/user/\xc3\xa9t\xc3\xa9?v=\xe2\x82\xac", "/user/%C3%A9t%C3%A9?v=%E2%82%AC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    service->reset();
    auto reply = httpGet(c.url);
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_EQ(service->requestedTargets(), std::vector<std::string>{c.target});
  }
}

TEST_F(HttpGetTest, UnusableAddressIsAnErrorAndSendsNothing) {
  const std::string h = service->host();
  const std::string urls[] = {
      "ftp://" + h + "/kestrune-ca.crt",
      h + "/kestrune-ca.crt",
      "/kestrune-ca.crt",
      "",
      "http://",
      "http:///kestrune-ca.crt",
      "http:" + h + "/kestrune-ca.crt",
      "http://127.0.0.1:0/",
      "http://127.0.0.1:65536/",
      "http://127.0.0.1:8o/",
      "http://user@" + h + "/kestrune-ca.crt",
      "http://" + h + "/user/a b",
      "http://" + h + "/user/a\r\nX-Injected: 1",
      "http://" + h + "/user/a\tb",
      "http://" + h + "/user/a\x7f",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto reply = httpGet(url);
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error.rfind("Get \"" + url + "\": ", 0), 0u) << reply.error;
  }
  EXPECT_TRUE(service->requestLog().empty()) << service->requestLog().dump();
}

// ---- redirects -------------------------------------------------------------

// What a chain of redirects ends in: the final reply (its status, and its
// body where given) or an error, after the requests listed. The stand-in's
// chain uses an absolute URL, an absolute path and a relative path in turn, so
// chains of three or more go through every form.
TEST_F(HttpGetTest, RedirectsAreFollowedUpToTenAndEndInTheReplyOrAnError) {
  const std::string h = service->host();
  struct Case {
    std::string what;
    std::string path;           // asked first
    json settings;              // of the route of `path`
    std::optional<int> status;  // of the final reply; nothing for an error
    std::optional<std::string> body;
    std::vector<std::string> targets;
    std::string errorNames = {};  // a word the error must hold
  };
  auto chain = [](const std::string& path, int hops) {
    std::vector<std::string> targets{path};
    for (int i = 1; i <= hops; ++i) targets.push_back(path + "?hop=" + std::to_string(i));
    return targets;
  };
  const std::string linkBody = "{\"RandomKey\":\"k-123\"}";
  std::vector<Case> cases;
  for (int status : {301, 302, 303, 307, 308})
    cases.push_back({"one " + std::to_string(status),
                     "/api/user/link",
                     {{"redirects", 1}, {"redirectStatus", status}},
                     200,
                     linkBody,
                     chain("/api/user/link", 1)});
  for (const char* path : {"/api/user/link", "/user/k-123"})
    for (int hops : {1, 2, 3, 4, 9, 10})
      cases.push_back(
          {std::to_string(hops) + " to " + path, path, {{"redirects", hops}}, 200, std::nullopt, chain(path, hops)});
  cases.push_back({"an eleventh",
                   "/api/user/link",
                   {{"redirects", 11}},
                   std::nullopt,
                   std::nullopt,
                   chain("/api/user/link", 10),
                   "redirects"});
  // A redirect status without a Location is the final reply.
  for (int status : {301, 302, 303, 307, 308})
    cases.push_back({std::to_string(status) + " without a location",
                     "/kestrune-ca.crt",
                     {{"status", status}, {"body", "moved, but not said where"}},
                     status,
                     "moved, but not said where",
                     {"/kestrune-ca.crt"}});
  // A Location that is no address this client can ask ends the chain.
  for (const std::string& location : {"ftp://" + h + "/x", std::string("/a b"), std::string("https://")})
    cases.push_back({"to " + location,
                     "/kestrune-ca.crt",
                     {{"redirects", 1}, {"location", location}},
                     std::nullopt,
                     std::nullopt,
                     {"/kestrune-ca.crt"}});

  auto routeOf = [](const std::string& path) {
    return path == "/kestrune-ca.crt" ? "cert" : path == "/api/user/link" ? "link" : "user";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service->reset();
    configure({{routeOf(c.path), c.settings}});
    auto reply = httpGet(service->httpUrl(c.path));
    if (c.status) {
      ASSERT_TRUE(reply) << reply.error;
      EXPECT_EQ(reply.value.status, *c.status);
      if (c.body) {
        EXPECT_EQ(reply.value.body, *c.body);
      }
    } else {
      EXPECT_FALSE(reply);
      EXPECT_EQ(reply.error.rfind("Get \"", 0), 0u) << reply.error;
      EXPECT_NE(reply.error.find(c.errorNames), std::string::npos) << reply.error;
    }
    EXPECT_EQ(service->requestedTargets(), c.targets);
  }
}

TEST_F(HttpGetTest, ResolvesLocationAgainstTheAddressThatAnswered) {
  const std::string h = service->host();
  struct Case {
    std::string location;
    std::string target;
  };
  const Case cases[] = {
      {"next", "/user/dir/next"},
      {"next?k=v", "/user/dir/next?k=v"},
      {"./next", "/user/dir/next"},
      {"sub/", "/user/dir/sub/"},
      {"../up", "/user/up"},
      {"..", "/user/"},
      {".", "/user/dir/"},
      {"../../../../top", "/top"},
      {"a/./b/../c", "/user/dir/a/c"},
      {"/abs/x", "/abs/x"},
      {"/abs/../y?z=1", "/y?z=1"},
      {"?q=2", "/user/dir/leaf?q=2"},
      {"next#fragment", "/user/dir/next"},
      {"http://" + h + "/full?z", "/full?z"},
      {"HTTP://" + h + "/full", "/full"},
      {"//" + h + "/network", "/network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    service->reset();
    configure({{"user", {{"redirects", 1}, {"location", c.location}}}});
    auto reply = httpGet(service->httpUrl("/user/dir/leaf?old=1"));
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_EQ(service->requestedTargets(), (std::vector<std::string>{"/user/dir/leaf?old=1", c.target}));
  }
}

// A redirect stays on the host the request began at: one to another server,
// or to this same server under another name, is not followed (that address
// hears nothing, and the error names it); one to this host's name in other
// letters is, and its Host field is the name as the redirect wrote it.
TEST_F(HttpGetTest, ARedirectOffTheHostItBeganAtIsNotFollowed) {
  StandInService other;
  other.configure(R"({"link": {"body": "from the other host"}})");
  const std::string port = std::to_string(service->port());
  const std::string byName = "http://localhost:" + port + "/api/user/link";
  struct Case {
    std::string what;
    std::string first;
    std::string location;
    std::optional<std::string> hostField;  // of the second request; nothing: not followed
  };
  const Case cases[] = {
      {"another server", service->httpUrl("/api/user/link"), other.httpUrl("/api/user/link"), std::nullopt},
      {"another server, network-path reference", service->httpUrl("/api/user/link"),
       "//" + other.host() + "/api/user/link", std::nullopt},
      {"this server under its name", service->httpUrl("/api/user/link"), byName, std::nullopt},
      {"this server under its address", byName, service->httpUrl("/api/user/link"), std::nullopt},
      {"this server, another letter case", byName, "http://LocalHost:" + port + "/api/user/link", "LocalHost:" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service->reset();
    other.reset();
    other.configure(R"({"link": {"body": "from the other host"}})");
    configure({{"link", {{"redirects", 1}, {"location", c.location}}}});
    auto reply = httpGet(c.first);
    EXPECT_TRUE(other.requestLog().empty()) << other.requestLog().dump();
    auto log = service->requestLog();
    if (!c.hostField) {
      ASSERT_FALSE(reply);
      EXPECT_NE(reply.error.find("\"" + resolveLocation(parseUrl(c.first).value, c.location) + "\""), std::string::npos)
          << reply.error;
      EXPECT_NE(reply.error.find("is not followed"), std::string::npos) << reply.error;
      EXPECT_EQ(log.size(), 1u) << log.dump();
      continue;
    }
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_EQ(reply.value.body, "{\"RandomKey\":\"k-123\"}");
    ASSERT_EQ(log.size(), 2u);
    std::string hostSeen;
    for (auto& field : log[1]["headers"])
      if (field[0] == "Host") hostSeen = field[1];
    EXPECT_EQ(hostSeen, *c.hostField) << log[1]["headers"].dump();
  }
}

// ---- https -----------------------------------------------------------------

// Who the client trusts over https: the server's chain must lead to a trusted
// root (here only the tests' root, when given), be in its dates, and name the
// host asked (an IP literal among the certificate's addresses). Anything else,
// and a server that does not speak TLS at all, is an error naming TLS, and
// nothing is sent.
TEST(HttpGetTls, OnlyAServerWithAValidCertificateForItsNameIsAsked) {
  struct Case {
    std::string what;
    std::optional<std::string> certificate;  // the service's; nothing: plain HTTP only
    std::string host;                        // as asked
    bool rootGiven;                          // KESTRUNE_EXTRA_ROOTS names the tests' root
    bool answers;
  };
  const Case cases[] = {
      {"valid, by name", "server", "localhost", true, true},
      {"valid, by IP address", "server", "127.0.0.1", true, true},
      {"self-signed", "self-signed", "127.0.0.1", true, false},
      {"self-signed, by name", "self-signed", "localhost", true, false},
      {"for another name", "other-name", "localhost", true, false},
      {"for another name, by IP address", "other-name", "127.0.0.1", true, false},
      {"expired", "expired", "127.0.0.1", true, false},
      {"valid, but no root given", "server", "127.0.0.1", false, false},
      {"a plain HTTP server", std::nullopt, "127.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StandInService server({}, c.certificate);
    server.configure(R"({"link": {"body": "over TLS"}})");
    ScopedEnv roots("KESTRUNE_EXTRA_ROOTS",
                    c.rootGiven ? std::optional<std::string>(testing_tls::pem("root")) : std::nullopt);
    const std::string url = "https://" + c.host + ":" + std::to_string(server.port()) + "/api/user/link";
    auto reply = httpGet(url);
    auto log = server.requestLog();
    if (c.answers) {
      ASSERT_TRUE(reply) << reply.error;
      EXPECT_EQ(reply.value.status, 200);
      EXPECT_EQ(reply.value.body, "over TLS");
      EXPECT_TRUE(reply.value.bodyComplete);
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0]["tls"], true);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error.rfind("Get \"" + url + "\": ", 0), 0u) << reply.error;
      EXPECT_NE(reply.error.find("TLS"), std::string::npos) << reply.error;
      EXPECT_EQ(log.size(), 0u) << log.dump();
    }
  }
}

// Over TLS the reply is read as over plain HTTP, whatever its framing.
TEST_F(HttpGetTest, ReadsTheWholeBodyOverTls) {
  const std::string body = variedBody(300 * 1024);
  for (const char* framing : {"length", "chunked"}) {
    SCOPED_TRACE(framing);
    configure({{"cert", {{"body", body}, {"framing", framing}}}});
    auto reply = httpGet(service->url("/kestrune-ca.crt"));
    ASSERT_TRUE(reply) << reply.error;
    EXPECT_EQ(reply.value.status, 200);
    EXPECT_TRUE(reply.value.bodyComplete);
    EXPECT_TRUE(reply.value.body == body);
  }
}

// Redirects between the schemes: up to https, and along https, are followed;
// down from https to plain http is not, and that address is never asked.
TEST_F(HttpGetTest, ARedirectNeverLeavesHttpsForPlainHttp) {
  struct Case {
    std::string what;
    std::string first;                                // the address asked
    json settings;                                    // of the link route
    std::vector<std::pair<std::string, bool>> asked;  // target, over TLS
    bool answers;
  };
  const Case cases[] = {
      {"http to https",
       service->httpUrl("/api/user/link"),
       {{"redirects", 1}, {"location", service->url("/api/user/link")}},
       {{"/api/user/link", false}, {"/api/user/link", true}},
       true},
      {"along https, every form of location",
       service->url("/api/user/link"),
       {{"redirects", 3}},
       {{"/api/user/link", true},
        {"/api/user/link?hop=1", true},
        {"/api/user/link?hop=2", true},
        {"/api/user/link?hop=3", true}},
       true},
      {"https to http",
       service->url("/api/user/link"),
       {{"redirects", 1}, {"location", service->httpUrl("/api/user/link")}},
       {{"/api/user/link", true}},
       false},
      {"https to http, in capitals",
       service->url("/api/user/link"),
       {{"redirects", 1}, {"location", "HTTP://" + service->host() + "/api/user/link"}},
       {{"/api/user/link", true}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service->reset();
    configure({{"link", c.settings}});
    auto reply = httpGet(c.first);
    if (c.answers) {
      ASSERT_TRUE(reply) << reply.error;
      EXPECT_EQ(reply.value.body, "{\"RandomKey\":\"k-123\"}");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error.rfind("Get \"", 0), 0u) << reply.error;
      EXPECT_NE(reply.error.find("https to plain http"), std::string::npos) << reply.error;
    }
    std::vector<std::pair<std::string, bool>> asked;
    for (auto& entry : service->requestLog()) asked.push_back({entry["target"], entry["tls"]});
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace
