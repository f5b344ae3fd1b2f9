// The 64-bit twin of Ardentix.exe under Wine: the address line, the front-end
// files, the actions, and a whole installation against the loopback stand-in
// service with the Windows stand-in tools (tests/fixtures/win). The program
// opens its window on a virtual display; nothing here looks at the window,
// everything goes through the loopback server as the pages would. How the
// runs are set up, and why they run one at a time: support/twin.hpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>

#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/twin.hpp"
#include "support/wine.hpp"
#include "support/wizard.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_sandbox::slurp;
using testing_sandbox::spit;
using testing_wine::windowsPath;
using Calls = std::vector<std::vector<std::string>>;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");

// The fixture (support/twin.hpp): a virtual display, a stand-in of the
// desktop's shell, a sandbox, the stand-in service on the twin's port.
using Twin = testing_twin::Twin;

TEST_F(Twin, PrintsTheAddressLineWithALineFeedAlone) {
  start();
  EXPECT_EQ(urlLine.find('\r'), std::string::npos);
  EXPECT_EQ(urlLine.back(), '\n');
  std::cout << "[ time ] from start to the address line under Wine: " << startUpTime.count() << " ms\n";
  RecordProperty("startUpMs", static_cast<int>(startUpTime.count()));
}

TEST_F(Twin, ServesEveryFrontEndFileByteForByte) {
  auto port = start();
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(UI_DEST_DIR)) {
    if (!e.is_regular_file()) continue;
    std::string name = fs::relative(e.path(), UI_DEST_DIR).generic_string();
    SCOPED_TRACE(name);
    auto r = testing_http::fetch(port, "GET", "/" + name);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == slurp(e.path())) << "the body differs from ui/dest";
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST_F(Twin, AnswersTheActionsWithTheStandInTools) {
  auto port = start();
  box->answer("tasklist", "Image Name   PID\r\nmsedge.exe   10\r\nchrome.exe   11\r\n");
  EXPECT_EQ(testing_wizard::post(port, "get-opened-browsers").body, R"(["chrome.exe","msedge.exe"])");
  EXPECT_EQ(testing_wizard::post(port, "close-browsers").body, R"({"success":true})");
  EXPECT_EQ(testing_wizard::post(port, "user-is-registered").body, R"({"userIsRegistered": true})");
  EXPECT_EQ(json::parse(testing_wizard::post(port, "get-installation-info").body),
            json::parse(R"({"log":null,"error":"","finish":false})"));
  (void)testing_http::fetchEnding(port, "/complete-reg");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);

  // The browsers of this session only. The sign-up page is started through
  // the desktop shell's token and not waited for; under Wine the launcher's
  // job may end that start with the program before it logs anything, so its
  // start is shown by the probe below. No cmd ran, in any case.
  Calls calls = box->calls();
  std::erase_if(calls, [](const auto& call) { return call.front() == "explorer"; });
  EXPECT_EQ(calls, browserCalls());
}

// The sign-up page opens through the desktop's shell: explorer.exe of the
// Windows folder with the URL, started with the shell's token (under Wine
// every program has the same user, so the token itself cannot be told apart;
// without a shell nothing starts, see tools_test).
TEST_F(Twin, TheSignUpPageOpensThroughTheDesktopShell) {
  json opened = testing_wine::probe(
      json::array({{{"op", "setenv"}, {"name", "STANDIN_DIR"}, {"value", windowsPath(box->standins)}},
                   {{"op", "open-as-desktop-user"}, {"url", signUpUrl()}}}),
      box->root);
  EXPECT_EQ(opened[1].at("error"), "");
  EXPECT_EQ(box->callsOnce(1), (Calls{{"explorer", signUpUrl()}}));
}

TEST_F(Twin, RunsAWholeInstallation) {
  spit(box->root / "served.crt", kCertOne);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  // Firefox, a JDK with the stand-in keytool, and a running Google Drive client.
  fs::path pref = systemDrive() / "Program Files" / "Mozilla Firefox" / "defaults" / "pref";
  fs::create_directories(pref);
  fs::path jdk = systemDrive() / "Program Files" / "Java" / "jdk-17";
  spit(jdk / "lib" / "security" / "cacerts", "trust store");
  fs::create_directories(jdk / "bin");
  fs::copy_file(testing_wine::standinDir() / "keytool.exe", jdk / "bin" / "keytool.exe");
  fs::path client = box->drive / "Program Files" / "Google" / "Drive" / "googledrivesync.exe";
  fs::create_directories(client.parent_path());
  fs::copy_file(testing_wine::standinDir() / "googledrivesync.exe", client);
  auto running = testing_wine::start(client, env(), display->display());
  ASSERT_EQ(box->callsOnce(1), (Calls{{"googledrivesync"}}));

  auto port = start();
  json info = runInstallation(port);

  const std::string last = onC("ProgramData/Kestrune/CA/kestrune-ca-last.crt");
  const std::string list = onC("ProgramData/Kestrune/CA/kestrune-ca-list.crt");
  const std::string cacerts = onC("Program Files/Java/jdk-17/lib/security/cacerts");
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(
      info.at("log").get<std::vector<std::string>>(),
      (std::vector<std::string>{
          "download certificate from " + testing_twin::caUrl(), "program installed", "windows install certificate",
          "firefox install certificate", "nodejs install certificate", "", "", "java install certificate " + cacerts,
          "google drive, profile user_default", "", "", "", "openssl install certificate", "aws install certificate",
          "gcloud install certificate", "firefox policy install certificate", "thunderbird policy install certificate",
          "", "scheduled repair install certificate"}));

  const std::string publicBundle = slurp(fs::path(UI_DEST_DIR) / "curl-cacert.crt");
  const std::string listText = "\n" + kCertOne + "\n";
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-list.crt"), listText);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-bundle-curl.crt"), publicBundle + "\n" + listText);
  EXPECT_EQ(slurp(pref / "kestrune-trust-win-certs.js"),
            "/* Allows Firefox reading Windows certificates */\npref(\"security.enterprise_roots.enabled\", true);");

  fs::path trust = box->localAppData / "Google" / "Drive" / "user_default" / "cacerts";
  EXPECT_EQ(slurp(trust), publicBundle + "\n" + listText);
  // The Windows view of the attribute, through the program's own platform layer.
  json attributes = testing_wine::probe(
      json::array({{{"op", "attributes"}, {"path", windowsPath(trust)}}, {{"op", "attributes"}, {"path", last}}}),
      box->root);
  EXPECT_EQ(attributes[0].at("readonly"), true);
  EXPECT_EQ(attributes[1].at("readonly"), false);

  // The client was found, ended and started again from its own path. The
  // program does not wait for the restarted client, which logs its call once
  // Wine has started it.
  EXPECT_EQ(running->exitCode(std::chrono::seconds(20)), 1);  // TerminateProcess(…, 1)
  // The running client's call, then certutil for the Windows root store; the
  // later stores ran at once, their calls in any order.
  Calls calls = box->callsOnce(5);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"googledrivesync"});
  EXPECT_EQ(calls[1], (std::vector<std::string>{"certutil", "-addstore", "Root", last}));
  EXPECT_EQ(
      testing_sandbox::inAnyOrder(Calls(calls.begin() + 2, calls.end())),
      testing_sandbox::inAnyOrder(testing_sandbox::withBundleVariables(
          {{"setx", "NODE_EXTRA_CA_CERTS", list, "/m"},
           {"keytool", "-J-XX:+IgnoreUnrecognizedVMOptions", "-J-XX:TieredStopAtLevel=1", "-J-XX:+UseSerialGC",
            "-importcert", "-noprompt", "-trustcacerts", "-storepass", "changeit", "-file", last, "-keystore", cacerts},
           {"googledrivesync"}},
          onC("ProgramData/Kestrune/CA/kestrune-ca-bundle-curl.crt"))));

  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
}

}  // namespace
