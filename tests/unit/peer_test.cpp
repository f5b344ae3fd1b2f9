// Whose the client's end of a loopback connection is: the rows of Linux's
// /proc/net/tcp and of Windows' connection table, the match of the client's
// row, and the Linux answer over real sockets, of our uid and of another.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/endian/conversion.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "base/peer.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kLoopback = 0x7F000001;

// The rows below are as a little-endian machine prints them (127.0.0.1 as
// 0100007F); on another the same bytes read otherwise.
bool littleEndian() { return boost::endian::order::native == boost::endian::order::little; }

TEST(Peer, ProcNetTcpLines) {
  if (!littleEndian()) GTEST_SKIP() << "the table's lines are a little-endian machine's";
  struct Case {
    const char* line;
    std::optional<TcpConnection> row;
  };
  const Case cases[] = {
      // The heading.
      {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode", {}},
      // A client's established end, of uid 65534.
      {"   4: 0100007F:D2A6 0100007F:8735 01 00000000:00000000 00:00000000 00000000 65534        0 275590 1 "
       "0000000000000000 20 4 30 10 -1",
       TcpConnection{kLoopback, 0xD2A6, kLoopback, 0x8735, 65534, true}},
      // A listener on every address.
      {"   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1262 1 "
       "00000000a73e8585 100 0 0 10 0",
       TcpConnection{0, 0x07E8, 0, 0, 0, true}},
      // A closed socket in TIME_WAIT: uid 0 and no inode, whoever made it.
      {"   3: 0100007F:8304 0100007F:8735 06 00000000:00000000 03:00000AB0 00000000     0        0 0 3 "
       "000000005d850218",
       TcpConnection{kLoopback, 0x8304, kLoopback, 0x8735, 0, false}},
      // Another address of the loopback network.
      {"   7: 0500007F:8304 0100007F:8735 01 00000000:00000000 00:00000000 00000000  1000        0 42 1 0",
       TcpConnection{0x7F000005, 0x8304, kLoopback, 0x8735, 1000, true}},
      // Cut short, or with fields of another form: nothing.
      {"   4: 0100007F:D2A6 0100007F:8735 01 00000000:00000000 00:00000000 00000000 65534", {}},
      {"   4: 0100007F:D2A6 0100007F:8735 01 00000000:00000000 00:00000000 00000000 -1 0 275590 1", {}},
      {"   4: 0100007F:D2A6 0100007F:8735 01 00000000:00000000 00:00000000 00000000 65534x 0 275590 1", {}},
      {"   4: 100007F:D2A6 0100007F:8735 01 00000000:00000000 00:00000000 00000000 0 0 275590 1", {}},
      {"   4: 0100007F:D2A6F 0100007F:8735 01 00000000:00000000 00:00000000 00000000 0 0 275590 1", {}},
      {"   4: 0100007F-D2A6 0100007F:8735 01 00000000:00000000 00:00000000 00000000 0 0 275590 1", {}},
      {"   4: 0100007G:D2A6 0100007F:8735 01 00000000:00000000 00:00000000 00000000 0 0 275590 1", {}},
      {"   4 0100007F:D2A6 0100007F:8735 01 00000000:00000000 00:00000000 00000000 0 0 275590 1", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto row = parseProcNetTcpLine(c.line);
    ASSERT_EQ(row.has_value(), c.row.has_value()) << c.line;
    if (!row) continue;
    EXPECT_EQ(row->localAddress, c.row->localAddress) << c.line;
    EXPECT_EQ(row->localPort, c.row->localPort) << c.line;
    EXPECT_EQ(row->remoteAddress, c.row->remoteAddress) << c.line;
    EXPECT_EQ(row->remotePort, c.row->remotePort) << c.line;
    EXPECT_EQ(row->owner, c.row->owner) << c.line;
    EXPECT_EQ(row->held, c.row->held) << c.line;
  }
}

// MIB_TCPROW_OWNER_PID's fields as GetExtendedTcpTable fills them on x86:
// 127.0.0.1 in memory as 7F 00 00 01, port 8080 as 1F 90 in the low word.
TEST(Peer, WindowsTableRows) {
  if (!littleEndian()) GTEST_SKIP() << "the rows are a little-endian machine's";
  const TcpConnection row = fromTcpTableRow(0x0100007F, 0x0000901F, 0x0500007F, 0xABCD3412, 4321);
  EXPECT_EQ(row.localAddress, kLoopback);
  EXPECT_EQ(row.localPort, 8080);
  EXPECT_EQ(row.remoteAddress, 0x7F000005u);
  EXPECT_EQ(row.remotePort, 0x1234);  // the high word is no part of the port
  EXPECT_EQ(row.owner, 4321u);
  EXPECT_TRUE(row.held);
}

TEST(Peer, OnlyTheClientsOwnEndMatches) {
  const std::uint16_t client = 40000, server = 8080;
  struct Case {
    TcpConnection row;
    bool matches;
  };
  const Case cases[] = {
      {{kLoopback, client, kLoopback, server}, true},
      {{kLoopback, server, kLoopback, client}, false},  // the server's end
      {{kLoopback, client, kLoopback, server + 1}, false},
      {{kLoopback, client + 1, kLoopback, server}, false},
      {{0x7F000002, client, kLoopback, server}, false},
      {{kLoopback, client, 0x7F000002, server}, false},
      {{0x0100007F, client, 0x0100007F, server}, false},  // the address in the wrong byte order
  };
  for (const auto& c : cases)
    EXPECT_EQ(isClientEndOf(c.row, client, server), c.matches)
        << std::hex << c.row.localAddress << ":" << std::dec << c.row.localPort << " -> " << std::hex
        << c.row.remoteAddress << ":" << std::dec << c.row.remotePort;
}

// A listener on the loopback address and the ports of one accepted
// connection.
struct Loopback {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// Waits (bounded) until the kernel's row of the client's end shows a closed
// socket, of uid 0 and held by nobody (FIN_WAIT2 or TIME_WAIT).
bool closedSoon(std::uint16_t client, std::uint16_t server) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
      auto row = parseProcNetTcpLine(line);
      if (row && isClientEndOf(*row, client, server) && !row->held && row->owner == 0) return true;
    }
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Peer, OurOwnUsersClientIsOursUntilItCloses) {
  Loopback l;
  tcp::socket client(l.io);
  client.connect(l.acceptor.local_endpoint());
  tcp::socket accepted = l.acceptor.accept();
  const auto clientPort = accepted.remote_endpoint().port();
  EXPECT_TRUE(peerIsOurs(clientPort, l.port()));
  EXPECT_FALSE(peerIsOurs(clientPort, l.port() == 65535 ? 1 : l.port() + 1));
  // Closed, its end lingers in the table with nobody holding it.
  client.close();
  ASSERT_TRUE(closedSoon(clientPort, l.port()));
  EXPECT_FALSE(peerIsOurs(clientPort, l.port()));
}

// A client of uid 65534 (a standard user; the tests run as root, as the
// program does) is not ours, neither while it holds its socket nor once it has
// closed it, when its row shows uid 0, root's.
TEST(Peer, AnotherUsersClientIsNeverOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
  Loopback l;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const auto address = l.acceptor.local_endpoint();
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Only system calls here: the child of a threaded parent.
    ::close(go[1]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, address.data(), static_cast<socklen_t>(address.size())) != 0) ::_exit(3);
    char c;
    (void)::write(s, "x", 1);
    (void)::read(go[0], &c, 1);  // until the parent has looked
    ::close(s);
    ::_exit(0);
  }
  ::close(go[0]);
  tcp::socket accepted = l.acceptor.accept();
  const auto clientPort = accepted.remote_endpoint().port();
  char byte;
  asio::read(accepted, asio::buffer(&byte, 1));  // it connected as the other user
  EXPECT_FALSE(peerIsOurs(clientPort, l.port()));
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Its closed end, uid 0 in the table now, is still not ours.
  ASSERT_TRUE(closedSoon(clientPort, l.port()));
  EXPECT_FALSE(peerIsOurs(clientPort, l.port()));
}

}  // namespace
