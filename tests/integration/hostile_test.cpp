// Malformed and hostile requests against the real program: afterwards it
// still serves the wizard and the poll, no action ran, and its memory stayed
// bounded. The counts go to the test output.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <random>
#include <set>

#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

namespace asio = boost::asio;
using testing_sandbox::slurp;

long statusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Sends bytes on a fresh connection and reads whatever comes back until the
// server closes or a short while passes.
std::string sendRaw(unsigned short port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  boost::system::error_code ec;
  asio::write(s, asio::buffer(bytes), ec);
  s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string got;
  char buf[4096];
  for (;;) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

TEST(Hostile, MalformedRequestsChangeNothing) {
  testing_sandbox::Sandbox box;
  testing_service::StandInService service;
  testing_program::RunningProgram program(box.env(service.host()));
  const auto port = program.port;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const pid_t pid = program.process.pid();
  // Served, so the server's thread is there: the threads at rest.
  ASSERT_TRUE(testing_http::fetch(port, "GET", "/index.html"));
  const std::set<pid_t> resting = testing_program::threadsOf(pid);
  long rssBefore = statusField(pid, "VmRSS");

  std::vector<std::string> requests = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/1.1 extra\r\n" + host + "\r\n",
      "GET /index.html HTTP/2.0\r\n" + host + "\r\n",
      "GET /index.html HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n",
      "POST /install HTTP/1.1\r\n" + host + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "POST /install HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nZZZ\r\n",
      "POST /install HTTP/1.1\r\n" + host + "X: " + std::string(200000, 'a') + "\r\n\r\n",
      "POST /install HTTP/1.1\r\n" + host + "Content-Length: 5000000\r\n\r\n" + std::string(2000000, 'b'),
      "POST /install HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 0\r\n\r\n",
      "POST /shutdown HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
      "POST /close-browsers HTTP/1.1\r\n" + host + "Origin: null\r\nContent-Length: 0\r\n\r\n",
      "POST /complete-reg HTTP/1.1\r\nHost: 127.0.0.1.evil.example:" + std::to_string(port) + "\r\n\r\n",
      "FROB /install HTTP/1.1\r\n" + host + "\r\n",
      "post /install HTTP/1.1\r\n" + host + "\r\n",
      "GET /install HTTP/1.1\r\n" + host + "\r\n",
      "GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n",
      "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n",
      "GET /index.html%00.js HTTP/1.1\r\n" + host + "\r\n",
      "GET /index.html HTTP/1.1\r\n" + host + "Host: other\r\n\r\n",
  };
  std::mt19937 random(20261214);
  for (int i = 0; i < 50; ++i) {
    std::string junk(1 + random() % 3000, '\0');
    for (auto& c : junk) c = static_cast<char>(random());
    requests.push_back(junk);
  }
  for (auto& r : requests) {
    std::string reply = sendRaw(port, r);
    EXPECT_EQ(reply.find("/etc/passwd:"), std::string::npos);
    EXPECT_EQ(reply.find("root:"), std::string::npos);
  }

  // Half-sent requests left open while others are served.
  std::vector<std::unique_ptr<testing_http::Connection>> halfOpen;
  for (int i = 0; i < 20; ++i) {
    halfOpen.push_back(std::make_unique<testing_http::Connection>(port));
    halfOpen.back()->sendRaw("POST /install HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nabc");
  }
  // Connections opened and dropped at once.
  constexpr int kDropped = 2000;
  for (int i = 0; i < kDropped; ++i) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    if (i % 2) asio::write(s, asio::buffer(std::string("GET /index.html HTTP/1.1\r\n")));
  }

  // Still serving the wizard and the poll.
  auto index = testing_http::fetch(port, "GET", "/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body, slurp(std::string(UI_DEST_DIR) + "/index.html"));
  EXPECT_EQ(testing_wizard::post(port, "get-installation-info").body, R"({"log":null,"error":"","finish":false})");
  EXPECT_TRUE(program.process.running());

  // Every connection is closed now: each request's thread ends, leaving the
  // threads at rest. A run that a request had started would be a thread too,
  // started before its reply, and would have asked the service first.
  halfOpen.clear();
  std::set<pid_t> now;
  EXPECT_TRUE(testing_program::waitFor(
      [&] {
        now = testing_program::threadsOf(pid);
        return std::includes(resting.begin(), resting.end(), now.begin(), now.end());
      },
      std::chrono::seconds(60)))
      << now.size() << " threads, " << resting.size() << " at rest";
  EXPECT_TRUE(box.calls().empty());
  EXPECT_TRUE(service.requestLog().empty());
  EXPECT_FALSE(std::filesystem::exists(box.drive / "ProgramData" / "Kestrune" / "CA"));
  long rssAfter = statusField(pid, "VmRSS");
  long threads = statusField(pid, "Threads");
  EXPECT_LT(rssAfter - rssBefore, 64 * 1024) << "kB";
  std::cout << "hostile requests: " << requests.size() << " malformed or foreign, 20 half-sent, " << kDropped
            << " dropped connections; actions run: " << box.calls().size() << "; memory " << rssBefore << " kB -> "
            << rssAfter << " kB; threads after: " << threads << "\n";
}

}  // namespace
