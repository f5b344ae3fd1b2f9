// What the 64-bit twin of Ardentix.exe under Wine runs, when a standard user
// has prepared the environment it is started in: programs planted in a folder
// on PATH ahead of the system folder and as %ComSpec%, the service's hosts
// named in the environment, and a Google Drive client to be started again
// with no desktop shell to take the user's token from. The set-up is the one
// of program_test (support/twin.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>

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
  for (const char* tool : {"certutil.exe", "setx.exe", "tasklist.exe", "taskkill.exe", "cmd.exe", "explorer.exe"})
    plant(onPath, tool);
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
            (std::vector<std::string>{"download certificate from " + testing_twin::caUrl(), "program installed",
                                      "windows install certificate", "", "nodejs install certificate", "", "", "",
                                      "google drive, profile user_default", "", "", "", "openssl install certificate",
                                      "aws install certificate", "gcloud install certificate",
                                      "firefox policy install certificate", "thunderbird policy install certificate",
                                      "", "scheduled repair install certificate"}));
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);

  // The sign-up page's start is shown apart (program_test): under Wine the
  // launcher's job may end it with the program before it logs anything.
  Calls expected = browserCalls();
  expected.push_back({"certutil", "-addstore", "Root", last});
  const std::size_t inOrder = expected.size();
  expected.push_back({"setx", "NODE_EXTRA_CA_CERTS", list, "/m"});
  expected = testing_sandbox::withBundleVariables(expected, onC("ProgramData/Kestrune/CA/kestrune-ca-bundle-curl.crt"));
  Calls calls = box->calls();
  std::erase_if(calls, [](const auto& call) { return call.front() == "explorer"; });
  // The browsers and the root store in order; the stores after it at once.
  ASSERT_GE(calls.size(), inOrder);
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + inOrder), Calls(expected.begin(), expected.begin() + inOrder));
  EXPECT_EQ(testing_sandbox::inAnyOrder(calls), testing_sandbox::inAnyOrder(expected));

  EXPECT_EQ(plantedRuns(onPath), std::vector<std::string>{});
  EXPECT_EQ(plantedRuns(comSpec), std::vector<std::string>{});
  EXPECT_EQ(decoy.requestedTargets(), std::vector<std::string>{});
}

// Values a standard user may set in HKCU\Environment, which Wine, like
// Windows, puts into the environment of every program that user starts
// (elevated ones too), for the time of the object.
class UserEnvironmentValues {
 public:
  explicit UserEnvironmentValues(std::map<std::string, std::string> values) : m_values(std::move(values)) {
    for (const auto& [name, data] : m_values) reg({"add", "HKCU\\Environment", "/v", name, "/d", data, "/f"});
  }
  ~UserEnvironmentValues() {
    for (const auto& [name, data] : m_values) reg({"delete", "HKCU\\Environment", "/v", name, "/f"});
  }
  UserEnvironmentValues(const UserEnvironmentValues&) = delete;
  UserEnvironmentValues& operator=(const UserEnvironmentValues&) = delete;

 private:
  static void reg(std::vector<std::string> args) {
    args.insert(args.begin(), "reg");
    testing_program::Process p(testing_wine::kWine, args, testing_wine::wineEnv());
    if (p.wait(std::chrono::seconds(60)) != 0) throw std::runtime_error("wine reg " + args[1] + " failed");
  }
  std::map<std::string, std::string> m_values;
};

// The user's own environment key names another system drive, ProgramData
// and Program Files, all in a tree the user owns. They reach the program's
// environment, and the program takes none of its folders from them: the CA
// folder lands in the real C:\ProgramData, the Firefox found and changed is
// the one under the real Program Files, and the values written into the
// machine's settings name the real folders.
TEST_F(Tools, TheUsersEnvironmentKeyChoosesNoSystemFolder) {
  const fs::path chosen = box->root / "chosen";
  for (const char* made : {"ProgramData", "Program Files/Mozilla Firefox/defaults/pref"})
    fs::create_directories(chosen / made);
  const fs::path pref = systemDrive() / "Program Files" / "Mozilla Firefox" / "defaults" / "pref";
  fs::create_directories(pref);
  spit(box->root / "served.crt", kCertOne);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());

  UserEnvironmentValues values({{"SystemDrive", windowsPath(chosen)},
                                {"ProgramData", windowsPath(chosen / "ProgramData")},
                                {"ProgramFiles", windowsPath(chosen / "Program Files")}});
  json seen = testing_wine::probe(json::array({{{"op", "env"}, {"name", "ProgramData"}},
                                               {{"op", "env"}, {"name", "ProgramFiles"}},
                                               {{"op", "env"}, {"name", "SystemDrive"}},
                                               {{"op", "system-folders"}}}),
                                  box->root);
  // What a program started now is given: the user's SystemDrive (Wine sets
  // ProgramData and ProgramFiles itself, over the user's values).
  EXPECT_EQ(seen[2].at("value"), windowsPath(chosen));
  std::cout << "[ note ] ProgramData and ProgramFiles in a program's environment: " << seen[0].at("value") << ", "
            << seen[1].at("value") << "\n";
  // What the platform layer makes of the machine's folders: the system's.
  const json systems = {{"drive", "C:\\"},
                        {"programData", "C:\\ProgramData"},
                        {"programFilesX86", "C:\\Program Files (x86)"},
                        {"programFiles", "C:\\Program Files"},
                        {"windows", "C:\\windows"}};
  EXPECT_EQ(seen[3], systems);

  auto port = start();
  json info = runInstallation(port);
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
  EXPECT_TRUE(fs::exists(pref / "kestrune-trust-win-certs.js"));
  EXPECT_TRUE(fs::is_empty(chosen / "ProgramData"));
  EXPECT_TRUE(fs::is_empty(chosen / "Program Files" / "Mozilla Firefox" / "defaults" / "pref"));
  const std::string list = onC("ProgramData/Kestrune/CA/kestrune-ca-list.crt");
  const Calls calls = box->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), std::vector<std::string>{"setx", "NODE_EXTRA_CA_CERTS", list, "/m"}),
            calls.end());
  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
}

class ToolsWithoutShell : public Tools {
 protected:
  ToolsWithoutShell() { withDesktopShell = false; }
};

// With no desktop shell there is no user's token to open the sign-up page
// with: nothing is started (no explorer.exe, no cmd), and the program still
// closes.
TEST_F(ToolsWithoutShell, TheSignUpPageIsNotStartedAndTheProgramCloses) {
  auto port = start();
  // The platform layer's start fails without starting anything.
  json opened = testing_wine::probe(
      json::array({{{"op", "setenv"}, {"name", "STANDIN_DIR"}, {"value", windowsPath(box->standins)}},
                   {{"op", "open-as-desktop-user"}, {"url", signUpUrl()}}}),
      box->root);
  EXPECT_NE(opened[1].at("error").get<std::string>().find("no desktop shell"), std::string::npos) << opened.dump();
  // The program's button still closes it, and runs nothing else (no cmd).
  (void)testing_http::fetchEnding(port, "/complete-reg");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
  EXPECT_EQ(box->calls(), Calls{});
}

// With no desktop shell there is nobody at the desktop. The old Drive
// client's profiles are a user's: left alone, and its client goes on running.
// Drive for desktop is the machine's: it gets its setting, and its client of
// this session is ended and not started again, rather than started with the
// installer's own rights.
TEST_F(ToolsWithoutShell, NobodysDriveProfileIsTouchedAndTheDesktopClientIsNotStartedWithOurRights) {
  fs::path client = box->drive / "Users" / "user" / "Google Drive" / "googledrivesync.exe";
  fs::create_directories(client.parent_path());
  fs::copy_file(testing_wine::standinDir() / "googledrivesync.exe", client);
  const fs::path desktopFolder = systemDrive() / "Program Files" / "Google" / "Drive File Stream";
  fs::create_directories(desktopFolder);
  fs::copy_file(testing_wine::standinDir() / "GoogleDriveFS.exe", desktopFolder / "GoogleDriveFS.exe",
                fs::copy_options::overwrite_existing);
  // The client's folder and the key its setting makes go with the test.
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      (void)testing_wine::run("reg", {"delete", "HKLM\\SOFTWARE\\Google\\DriveFS", "/f"});
      testing_sandbox::removeTree(folder);
    }
  } cleanup{systemDrive() / "Program Files" / "Google"};
  auto running = testing_wine::start(client, env(), display->display());
  auto runningDesktop = testing_wine::start(desktopFolder / "GoogleDriveFS.exe", env(), display->display());
  Calls started = box->callsOnce(2);
  std::sort(started.begin(), started.end());
  ASSERT_EQ(started, (Calls{{"googledrivefs"}, {"googledrivesync"}}));
  json before = testing_wine::probe(json::array({{{"op", "shell-window"}}}), box->root);
  ASSERT_EQ(before[0].at("present"), false) << "a shell window is left over";

  spit(box->root / "served.crt", kCertOne);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  auto port = start();
  json info = testing_wizard::runInstallation(port);
  EXPECT_EQ(info.at("log")[8], "");
  EXPECT_EQ(info.at("log")[9], "google drive for desktop install certificate");
  EXPECT_EQ(runningDesktop->exitCode(std::chrono::seconds(20)), 1);  // ended: TerminateProcess(…, 1)
  EXPECT_TRUE(running->running());
  EXPECT_FALSE(fs::exists(box->localAppData / "Google"));

  // A restart would have been started before the step ended: with the run
  // finished, no desktop client is there, and no client was started again.
  json listed = testing_wine::probe(json::array({{{"op", "processes"}}}), box->root);
  for (auto& p : listed[0].at("processes")) EXPECT_NE(p.at("Name"), "GoogleDriveFS.exe") << p.dump();
  Calls clients = box->calls();
  std::erase_if(clients,
                [](const auto& call) { return call.front() != "googledrivesync" && call.front() != "googledrivefs"; });
  std::sort(clients.begin(), clients.end());
  EXPECT_EQ(clients, (Calls{{"googledrivefs"}, {"googledrivesync"}}));  // the ones the test started

  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
}

}  // namespace
