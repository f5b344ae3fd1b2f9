// The real program (root, as the elevated program is) answers its own user
// alone: another account's requests with the pages' headers, curl's and a
// client's that closes at once, get 403 and run nothing, while the same
// requests of root are served.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

using testing_program::Process;

// A standard user of the test machine.
const std::vector<std::string> kAsNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// Runs `command` as root or, with `asNobody`, as uid 65534; its standard output.
std::string run(std::vector<std::string> command, bool asNobody) {
  if (asNobody) command.insert(command.begin(), kAsNobody.begin(), kAsNobody.end());
  Process p(command.front(), {command.begin() + 1, command.end()});
  EXPECT_TRUE(p.wait(std::chrono::seconds(60))) << command.back();
  return p.drainOutput();
}

// curl's status code for a request with the pages' headers.
std::string curlStatus(unsigned short port, const std::string& method, const std::string& target, bool asNobody) {
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  return run({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", method, "-H",
              "X-Requested-With: XMLHttpRequest", "-H", "Origin: " + own, own + target},
             asNobody);
}

TEST(ForeignPeers, AnotherAccountIsRefusedAndRunsNothing) {
  testing_sandbox::Sandbox box;
  testing_service::StandInService service;
  testing_program::RunningProgram program(box.env(service.host()));
  const auto port = program.port;
  const pid_t pid = program.process.pid();
  ASSERT_TRUE(testing_http::fetch(port, "GET", "/index.html"));
  const std::set<pid_t> resting = testing_program::threadsOf(pid);

  const std::vector<std::string> keys = {"close-browsers", "get-opened-browsers",   "install",
                                         "remove",         "check-stores",          "user-is-registered",
                                         "complete-reg",   "get-installation-info", "shutdown"};
  EXPECT_EQ(curlStatus(port, "GET", "/index.html", true), "403");
  for (const auto& key : keys) EXPECT_EQ(curlStatus(port, "POST", "/" + key, true), "403") << key;
  // Requests sent whole and their sockets closed at once: when the server
  // asks, the client's end may already be a closed socket's row, which shows
  // uid 0, root's.
  const std::string closer =
      "import socket, sys\n"
      "port = int(sys.argv[1])\n"
      "for key in sys.argv[2:]:\n"
      "    for _ in range(10):\n"
      "        s = socket.create_connection(('127.0.0.1', port))\n"
      "        s.sendall(('POST /%s HTTP/1.1\\r\\nHost: 127.0.0.1:%d\\r\\nX-Requested-With: XMLHttpRequest\\r\\n'\n"
      "                   'Content-Length: 0\\r\\n\\r\\n' % (key, port)).encode())\n"
      "        s.close()\n"
      "print('sent', flush=True)\n";
  EXPECT_EQ(run({"/usr/bin/python3", "-c", closer, std::to_string(port), "close-browsers", "install", "remove"}, true),
            "sent\n");

  // Every request's thread has ended; a run that one had started would be a
  // thread too, started before its reply.
  std::set<pid_t> now;
  EXPECT_TRUE(testing_program::waitForThreadsAtRest(pid, resting, std::chrono::seconds(60), now))
      << now.size() << " threads, " << resting.size() << " at rest";
  EXPECT_TRUE(box.calls().empty());
  EXPECT_TRUE(service.requestLog().empty());
  EXPECT_TRUE(program.process.running());
  EXPECT_EQ(testing_wizard::post(port, "get-installation-info").body, R"({"log":null,"error":"","finish":false})");

  // The same requests of root are served.
  EXPECT_EQ(curlStatus(port, "GET", "/index.html", false), "200");
  EXPECT_EQ(curlStatus(port, "POST", "/close-browsers", false), "200");
  const auto kills = box.callsOnce(5);
  ASSERT_EQ(kills.size(), 5u);
  for (const auto& call : kills) EXPECT_EQ(call.at(0), "taskkill");
}

}  // namespace
