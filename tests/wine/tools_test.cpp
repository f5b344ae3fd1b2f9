// What the 64-bit twin of Ardentix.exe under Wine runs, when a standard user
// has prepared the environment it is started in: programs planted in a folder
// on PATH ahead of the system folder and as %ComSpec%, the service's hosts
// named in the environment, and a Google Drive client to be started again
// with no desktop shell to take the user's token from. The set-up is the one
// of program_test (support/twin.hpp).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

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
const std::string kCertTwo = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");

class Tools : public testing_twin::Twin {
 protected:
  void SetUp() override {
    Twin::SetUp();
    if (IsSkipped()) return;
    WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "decoy.exe");
  }

  // A planted program under `name` in `folder`; it leaves a trace if run.
  void plant(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::copy_file(testing_wine::fixturesDir() / "decoy.exe", folder / name);
  }

  // The traces of planted programs that ran: each one's path and what it was
  // given.
  static std::vector<std::string> plantedRuns(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".ran") out.push_back(e.path().filename().string() + ": " + slurp(e.path()));
    return out;
  }
};

// Every one of Windows' own tools that the program runs is the stand-in in
// the prefix's system folder, although a folder ahead of it on PATH holds a
// program of each name; %ComSpec% names another planted program, and the
// service's hosts in the environment name a second stand-in service serving
// another certificate. The actions, a whole installation and the hand-off
// to the sign-up page run none of the planted programs and ask nothing of the
// second service.
TEST_F(Tools, APreparedEnvironmentChoosesNeitherTheToolsNorTheService) {
  const fs::path onPath = box->root / "planted";
  for (const char* tool : {"certutil.exe", "setx.exe", "tasklist.exe", "taskkill.exe", "cmd.exe"}) plant(onPath, tool);
  const fs::path comSpec = box->root / "comspec";
  plant(comSpec, "cmd.exe");

  spit(box->root / "served.crt", kCertOne);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  testing_service::StandInService decoy;
  spit(box->root / "decoy.crt", kCertTwo);
  decoy.configure(json{{"cert", {{"bodyFile", (box->root / "decoy.crt").string()}}}}.dump());

  testing_wine::Env hostile = env();
  hostile["PATH"] = windowsPath(onPath) + ";C:\\windows\\system32;C:\\windows";
  hostile["ComSpec"] = windowsPath(comSpec / "cmd.exe");
  hostile["KESTRUNE_WEB_HOST"] = decoy.host();
  hostile["KESTRUNE_API_HOST"] = decoy.host();
  auto port = start(hostile);

  box->answer("tasklist", "Image Name   PID\r\nchrome.exe   11\r\n");
  EXPECT_EQ(testing_wizard::post(port, "get-opened-browsers").body, R"(["chrome.exe"])");
  EXPECT_EQ(testing_wizard::post(port, "close-browsers").body, R"({"success":true})");
  EXPECT_EQ(testing_wizard::post(port, "user-is-registered").body, R"({"userIsRegistered": true})");
  json info = runInstallation(port);
  (void)testing_http::fetchEnding(port, "/complete-reg");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);

  const std::string last = onC("ProgramData/Kestrune/CA/kestrune-ca-last.crt");
  const std::string list = onC("ProgramData/Kestrune/CA/kestrune-ca-list.crt");
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(info.at("log").get<std::vector<std::string>>(),
            (std::vector<std::string>{"download certificate from " + testing_twin::caUrl(),
                                      "windows install certificate", "", "nodejs install certificate", "", "", "",
                                      "google drive, profile user_default", "", "", ""}));
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);

  Calls expected{{"tasklist"}};
  for (const char* name : {"chrome.exe", "firefox.exe", "iexplore.exe", "MicrosoftEdge.exe", "msedge.exe"})
    expected.push_back({"taskkill", "/F", "/IM", name});
  expected.push_back({"certutil", "-addstore", "Root", last});
  expected.push_back({"setx", "NODE_EXTRA_CA_CERTS", list, "/m"});
  expected.push_back({"cmd", "/c", "start", "https://" + testing_twin::serviceHost() + "/go/redirect-from-ardentix"});
  EXPECT_EQ(box->calls(), expected);

  EXPECT_EQ(plantedRuns(onPath), std::vector<std::string>{});
  EXPECT_EQ(plantedRuns(comSpec), std::vector<std::string>{});
  EXPECT_EQ(decoy.requestedTargets(), std::vector<std::string>{});
}

class ToolsWithoutShell : public Tools {
 protected:
  ToolsWithoutShell() { withDesktopShell = false; }
};

// With no desktop shell there is no user's token to start the Google Drive
// client with: the client of this session is ended and not started again,
// rather than started with the installer's own rights.
TEST_F(ToolsWithoutShell, TheDriveClientIsEndedAndNotStartedAgain) {
  fs::path client = box->drive / "Users" / "user" / "Google Drive" / "googledrivesync.exe";
  fs::create_directories(client.parent_path());
  fs::copy_file(testing_wine::standinDir() / "googledrivesync.exe", client);
  // The first program on the idle server brings the display to its desktop;
  // the probe, which has none, comes after it.
  auto running = testing_wine::start(client, env(), display->display());
  ASSERT_EQ(box->callsOnce(1), (Calls{{"googledrivesync"}}));
  json before = testing_wine::probe(json::array({{{"op", "processes"}}}), box->root);
  for (auto& p : before[0].at("processes")) ASSERT_NE(p.at("Name"), "desktop_shell.exe") << "a shell is left over";

  spit(box->root / "served.crt", kCertOne);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  auto port = start();
  json info = testing_wizard::runInstallation(port);
  EXPECT_EQ(info.at("log")[7], "google drive, profile user_default");
  EXPECT_EQ(running->exitCode(std::chrono::seconds(20)), 1);  // ended: TerminateProcess(…, 1)

  // A restart would have been started before the step ended: with the run
  // finished, no client is there.
  json listed = testing_wine::probe(json::array({{{"op", "processes"}}}), box->root);
  for (auto& p : listed[0].at("processes")) EXPECT_NE(p.at("Name"), "googledrivesync.exe") << p.dump();
  Calls clients = box->calls();
  std::erase_if(clients, [](const auto& call) { return call.front() != "googledrivesync"; });
  EXPECT_EQ(clients, (Calls{{"googledrivesync"}}));  // the one the test started

  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
}

}  // namespace
