// The peer check of the twin under Wine: the connection table names this
// process for a connection it made to itself, the very lookup by which the
// window's browser control (WinINet, in-process) is let in, and another
// Windows process for its own; the twin refuses that process's requests
// with 403 and runs nothing. (The window tests, window_test.cpp, drive the
// wizard through the twin's own control.) The Linux test programs' sockets
// belong to no Windows process: Wine names process 0 for them, which only
// the twin lets in (ARDENTIX_UNATTRIBUTED_PEERS).
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/twin.hpp"
#include "support/wine.hpp"
#include "support/wizard.hpp"

namespace {

std::string loopbackClient() { return (testing_wine::fixturesDir() / "loopback_client.exe").string(); }

TEST(WinePeers, TheTableNamesThisProcessForItsOwnConnectionAndAnotherForAnothers) {
  WINE_SKIP_UNLESS(loopbackClient());
  const std::string out = testing_wine::run(loopbackClient(), {"self"});
  for (const char* name : {"own", "other"}) {
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex(std::string(name) + " owner ([0-9]+) expected ([0-9]+) ours ([01])")))
        << out;
    EXPECT_EQ(m[1].str(), m[2].str()) << name << ": " << out;
    EXPECT_NE(m[1].str(), "0") << name << ": " << out;
    EXPECT_EQ(m[3].str(), std::string(name) == "own" ? "1" : "0") << name << ": " << out;
  }
}

using TwinPeers = testing_twin::Twin;

TEST_F(TwinPeers, AnotherProcesssRequestsAreRefusedAndRunNothing) {
  WINE_SKIP_UNLESS(loopbackClient());
  const auto port = start();
  const std::string portText = std::to_string(port);
  EXPECT_EQ(testing_wine::run(loopbackClient(), {"request", portText, "GET", "/index.html"}),
            "HTTP/1.1 403 Forbidden\n");
  for (const char* key : {"/close-browsers", "/install", "/remove", "/get-opened-browsers"})
    EXPECT_EQ(testing_wine::run(loopbackClient(), {"request", portText, "POST", key}), "HTTP/1.1 403 Forbidden\n")
        << key;
  // Each of those ran to its end after its reply: nothing was started. An
  // install would have asked the service first.
  EXPECT_TRUE(box->calls().empty());
  EXPECT_TRUE(service->requestLog().empty());
  EXPECT_EQ(testing_wizard::post(port, "get-installation-info").body, R"({"log":null,"error":"","finish":false})");
  EXPECT_TRUE(program->running());
  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
}

}  // namespace
