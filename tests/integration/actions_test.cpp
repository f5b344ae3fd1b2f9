// The seven actions of the real program, over HTTP, with stand-ins of
// Windows' process tools and of the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

using testing_program::RunningProgram;
using testing_program::waitFor;
using testing_sandbox::Sandbox;
using testing_service::StandInService;
using testing_wizard::post;
using Calls = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;

// The filter that limits tasklist and taskkill to the program's session: on
// POSIX the real user id, which the program shares with the tests.
std::string ownSessionFilter() { return "SESSION eq " + std::to_string(::getuid()); }

class Actions : public ::testing::Test {
 protected:
  Sandbox box;
  StandInService service{{"--cert", std::string(FIXTURES_DIR) + "/certs/ca-one.pem"}};
  std::unique_ptr<RunningProgram> program;

  unsigned short start() {
    program = std::make_unique<RunningProgram>(box.env(service.host()));
    // Served, so the server's thread is there: the threads of the program at
    // rest, beside which request threads and a run's thread come and go.
    (void)testing_http::fetch(program->port, "GET", "/index.html");
    resting = testing_program::threadsOf(program->process.pid());
    return program->port;
  }

  // Waits until every thread started since start() has ended. An "install"
  // that starts a run starts its thread before it answers, and the run's
  // first step is the download: once this is true, any run that the requests
  // so far started has made its download and ended.
  bool settled() {
    std::set<pid_t> now;
    bool ok = waitFor(
        [&] {
          now = testing_program::threadsOf(program->process.pid());
          return std::includes(resting.begin(), resting.end(), now.begin(), now.end());
        },
        std::chrono::seconds(60));
    if (!ok) ADD_FAILURE() << now.size() << " threads, " << resting.size() << " at rest";
    return ok;
  }

  std::set<pid_t> resting;
};

TEST_F(Actions, EveryPostIsJsonAndUnknownKeysDoNothing) {
  auto port = start();
  for (const char* key : {"Install", "install/", "SHUTDOWN", "get-installation-info/x", "", "nothing", "index.html"}) {
    auto r = post(port, key);
    EXPECT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.header("content-type"), "application/json") << key;
    EXPECT_EQ(r.body, "") << key;
  }
  // Nothing ran: no tool, no request to the service, the record untouched.
  settled();
  EXPECT_TRUE(box.calls().empty());
  EXPECT_TRUE(service.requestLog().empty());
  EXPECT_EQ(post(port, "get-installation-info").body, R"({"log":null,"error":"","finish":false})");
  EXPECT_TRUE(program->process.running());
}

TEST_F(Actions, OpenedBrowsersFollowTheListOrderAndMatchExactBytes) {
  auto port = start();
  struct Case {
    const char* listing;
    int exitCode;
    const char* body;
  } cases[] = {
      {"", 0, "[]"},
      {"System Idle Process  0\nsvchost.exe  4\n", 0, "[]"},
      {"msedge.exe  10\nchrome.exe  11\nchrome.exe  12\n", 0, R"(["chrome.exe","msedge.exe"])"},
      {"CHROME.EXE  1\nFirefox.exe  2\nmicrosoftedge.exe 3\n", 0, "[]"},
      {"notfirefox.exe  1\niexplore.exe.mui\nMicrosoftEdge.exe\n", 0,
       R"(["firefox.exe","iexplore.exe","MicrosoftEdge.exe"])"},
      {"chrome.exe  1\nERROR: access denied\n", 1, R"(["chrome.exe"])"},
  };
  for (auto& c : cases) {
    box.answer("tasklist", c.listing, c.exitCode);
    auto r = post(port, "get-opened-browsers");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, c.body) << c.listing;
  }
  // The processes of the program's own session alone (the stand-in's session
  // is the real user id, the tests' own).
  for (auto& call : box.calls()) EXPECT_EQ(call, (std::vector<std::string>{"tasklist", "/FI", ownSessionFilter()}));
}

TEST_F(Actions, CloseBrowsersRunsAllFiveKillsInOrderAndAlwaysSucceeds) {
  auto port = start();
  box.answer("taskkill", "ERROR: The process \"chrome.exe\" not found.\n", 128);
  auto r = post(port, "close-browsers");
  EXPECT_EQ(r.body, R"({"success":true})");
  Calls expected;
  for (const char* name : {"chrome.exe", "firefox.exe", "iexplore.exe", "MicrosoftEdge.exe", "msedge.exe"})
    expected.push_back({"taskkill", "/F", "/FI", ownSessionFilter(), "/IM", name});
  EXPECT_EQ(box.calls(), expected);
}

TEST_F(Actions, UserIsRegisteredAnswersWithAJsonBoolean) {
  auto port = start();
  EXPECT_EQ(post(port, "user-is-registered").body, R"({"userIsRegistered": true})");
  service.configure(R"({"link": {"body": "{\"randomkey\": \"nobody\"}"}})");
  EXPECT_EQ(post(port, "user-is-registered").body, R"({"userIsRegistered": false})");
  auto targets = service.requestedTargets();
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[3], "/user/nobody");
}

TEST_F(Actions, ShutdownEndsTheProgramWithStatusZero) {
  auto port = start();
  // The process may end before its empty reply goes out; the pages do not wait for it.
  auto r = testing_http::fetch(port, "POST", "/shutdown", testing_http::pageHeaders());
  if (r) {
    EXPECT_EQ(r->header("content-type"), "application/json");
  }
  EXPECT_EQ(program->process.wait(), 0);
  EXPECT_TRUE(box.calls().empty());
}

// The sign-up page opens through the desktop user's start (the stand-in's
// "cmd /c start URL"), which the program does not wait for: with the stand-in
// held, the program has already ended. A page opened through the command
// runner would hold the program until the tool returned.
TEST_F(Actions, CompleteRegOpensTheSignUpPageAsTheDesktopUserThenEndsTheProgram) {
  auto port = start();
  box.hold("cmd");
  (void)testing_http::fetchEnding(port, "/complete-reg");
  EXPECT_EQ(program->process.wait(), 0);
  EXPECT_EQ(box.callsOnce(1),
            (Calls{{"cmd", "/c", "start", "https://" + service.host() + "/go/redirect-from-ardentix"}}));
  EXPECT_TRUE(box.release("cmd"));
}

TEST_F(Actions, RequestsFromAnotherOriginRunNothing) {
  auto port = start();
  for (const char* origin :
       {"http://evil.example", "null", "http://localhost", "https://127.0.0.1", "http://127.0.0.1"}) {
    for (const char* key :
         {"close-browsers", "install", "remove", "check-stores", "shutdown", "complete-reg", "get-installation-info"}) {
      auto r = post(port, key, {{"Origin", origin}});
      EXPECT_EQ(r.status, 403) << origin << " " << key;
      EXPECT_EQ(r.body, "");
    }
  }
  settled();
  EXPECT_TRUE(box.calls().empty());
  EXPECT_TRUE(service.requestLog().empty());
  EXPECT_TRUE(program->process.running());
  // The program's own origin is welcome.
  auto own = post(port, "close-browsers", {{"Origin", "http://127.0.0.1:" + std::to_string(port)}});
  EXPECT_EQ(own.body, R"({"success":true})");
}

// A request without X-Requested-With (a form post of an old engine, which
// sends no Origin either, or of the program's own origin) is refused like one
// from another origin: 403, and nothing runs, no tool, no run, no request to
// the service.
TEST_F(Actions, RequestsWithoutThePagesHeaderRunNothing) {
  auto port = start();
  const std::string own = "http://127.0.0.1:" + std::to_string(port);
  const std::map<std::string, std::string> headerSets[] = {
      {},
      {{"Origin", own}},
      {{"Content-Type", "application/x-www-form-urlencoded"}},
      {{"X-Requested-With", "fetch"}},
  };
  for (const auto& headers : headerSets) {
    for (const char* key : {"close-browsers", "get-opened-browsers", "install", "remove", "check-stores", "shutdown",
                            "complete-reg", "user-is-registered", "get-installation-info"}) {
      auto r = testing_http::fetch(port, "POST", std::string("/") + key, headers);
      ASSERT_TRUE(r) << key;
      EXPECT_EQ(r->status, 403) << key << " " << headers.size();
      EXPECT_EQ(r->body, "") << key;
    }
  }
  settled();
  EXPECT_TRUE(box.calls().empty());
  EXPECT_TRUE(service.requestLog().empty());
  EXPECT_TRUE(program->process.running());
  // No run was started: the record is untouched, and an install with the
  // header is still the first.
  EXPECT_EQ(post(port, "get-installation-info").body, R"({"log":null,"error":"","finish":false})");
  auto info = testing_wizard::runInstallation(port);
  EXPECT_EQ(info.at("error"), "");
}

TEST_F(Actions, InstallAnswersAtOnceAndASecondInstallStartsNothing) {
  auto port = start();
  box.hold("certutil");  // the run waits at its first tool until released
  auto r = post(port, "install?from=test", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("content-type"), "application/json");
  // Answered; the run goes on, and is held at the tool.
  auto calls = box.callsOnce(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "certutil");
  EXPECT_EQ(nlohmann::json::parse(post(port, "get-installation-info").body).at("finish"), false);
  post(port, "install");  // while running
  ASSERT_TRUE(box.release("certutil"));
  auto info = testing_wizard::waitForFinish(port);
  EXPECT_EQ(info.at("error"), "");
  post(port, "install");  // after the end
  ASSERT_TRUE(settled());
  int downloads = 0;
  for (auto& t : service.requestedTargets()) downloads += t == "/kestrune-ca.crt";
  EXPECT_EQ(downloads, 1);
  int certutils = 0;
  for (auto& call : box.calls()) certutils += call[0] == "certutil";
  EXPECT_EQ(certutils, 1);
  EXPECT_EQ(nlohmann::json::parse(post(port, "get-installation-info").body), info);
}

// A removal is the process's one run just as an installation is: neither
// starts after the other.
TEST_F(Actions, RemoveAndInstallShareTheOneRun) {
  auto port = start();
  post(port, "remove");
  auto info = testing_wizard::waitForFinish(port);
  EXPECT_EQ(info.at("log").size(), 19u);
  EXPECT_EQ(info.at("log").back(), "program: nothing of ours");
  EXPECT_EQ(info.at("log")[13], "firefox policy: nothing of ours");
  post(port, "install");
  post(port, "remove");
  ASSERT_TRUE(settled());
  EXPECT_TRUE(service.requestedTargets().empty());  // no installation downloaded anything
  EXPECT_EQ(nlohmann::json::parse(post(port, "get-installation-info").body), info);
}

// The first request the program serves is "shutdown": it may come before the
// window's loop has started, and still ends the program.
TEST_F(Actions, ShutdownAsTheVeryFirstRequestEndsTheProgram) {
  program = std::make_unique<RunningProgram>(box.env(service.host()));
  (void)testing_http::fetch(program->port, "POST", "/shutdown", testing_http::pageHeaders());
  EXPECT_EQ(program->process.wait(), 0);
}

// Standard output on a pipe that nobody reads: the run's debug lines (each the
// whole record so far) fill it and the run waits to write its next one, while
// every poll is still answered. Once the output is read, the run goes on to
// its end.
TEST_F(Actions, PollsAreAnsweredWhileStandardOutputIsNotRead) {
  constexpr int kJavaHomes = 60;  // some 200 KB of debug lines, more than a pipe holds
  for (int i = 0; i < kJavaHomes; ++i) {
    fs::path home = box.drive / "Program Files" / "Java" / ("jdk" + std::to_string(100 + i));
    fs::create_directories(home / "bin");
    fs::create_directories(home / "lib" / "security");
    testing_sandbox::spit(home / "lib" / "security" / "cacerts", "store");
    fs::create_symlink(std::string(FIXTURES_DIR) + "/bin/standin", home / "bin" / "keytool.exe");
  }
  auto port = start();
  post(port, "install");
  ASSERT_TRUE(waitFor([&] { return program->process.waitingToWriteToAPipe(); }, std::chrono::seconds(60)))
      << "the run never waited on its full output: " << post(port, "get-installation-info").body;

  for (int i = 0; i < 3; ++i) {
    auto poll = std::async(std::launch::async, [port] { return post(port, "get-installation-info"); });
    bool answered = poll.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!answered) (void)program->process.drainOutput();  // lets a held poll go, so the test can end
    ASSERT_TRUE(answered) << "a poll waited for the program's standard output";
    EXPECT_EQ(nlohmann::json::parse(poll.get().body).at("finish"), false);
  }

  nlohmann::json info;
  ASSERT_TRUE(waitFor(
      [&] {
        (void)program->process.drainOutput();
        info = nlohmann::json::parse(post(port, "get-installation-info").body);
        return info.at("finish").get<bool>();
      },
      std::chrono::seconds(90)));
  EXPECT_EQ(info.at("error"), "");
  int javaLines = 0;
  for (auto& line : info.at("log")) javaLines += line.get<std::string>().rfind("java install certificate ", 0) == 0;
  EXPECT_EQ(javaLines, kJavaHomes);
}

}  // namespace
