// The program's two other screens and their actions, over HTTP: the removal
// ("--uninstall", "remove") and the check ("--check", "check-stores"), after a
// real installation in the sandbox.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

using nlohmann::json;
using testing_program::RunningProgram;
using testing_sandbox::slurp;
using testing_sandbox::spit;
using testing_wizard::post;
namespace fs = std::filesystem;

class Modes : public ::testing::Test {
 protected:
  testing_sandbox::Sandbox box;
  testing_service::StandInService service{{"--cert", std::string(FIXTURES_DIR) + "/certs/ca-one.pem"}};

  fs::path firefoxPrefs() const { return box.drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref"; }

  std::unique_ptr<RunningProgram> start(const std::vector<std::string>& args) {
    return std::make_unique<RunningProgram>(box.env(service.host()), std::string(), args);
  }

  // The program ended the way the pages end it.
  static void shutdown(RunningProgram& p) {
    (void)testing_http::fetchEnding(p.port, "/shutdown");
    EXPECT_EQ(p.process.wait(), 0);
  }

  void install() {
    auto p = start({});
    ASSERT_EQ(testing_wizard::runInstallation(p->port).at("error"), "");
    shutdown(*p);
  }

  static std::map<std::string, std::string> storeStates(unsigned short port) {
    auto reply = post(port, "check-stores");
    EXPECT_EQ(reply.header("content-type"), "application/json");
    std::map<std::string, std::string> states;
    std::vector<std::string> order;
    const json stores = json::parse(reply.body).at("stores");
    for (const json& store : stores) {
      states[store.at("name")] = store.at("state");
      order.push_back(store.at("name"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"ca files", "program", "windows", "firefox", "nodejs", "git", "composer",
                                               "java", "google drive", "google drive for desktop", "thunderbird",
                                               "python", "openssl", "aws", "gcloud", "firefox policy",
                                               "thunderbird policy", "wsl", "scheduled repair"}));
    return states;
  }
};

TEST_F(Modes, TheAddressCarriesTheScreenAndAPlainStartPrintsWhatItAlwaysHas) {
  struct Case {
    std::vector<std::string> args;
    std::string fragment;
  } cases[] = {
      {{}, ""},
      {{"--uninstall"}, "#remove"},
      {{"/uninstall"}, "#remove"},
      {{"--check"}, "#check"},
      {{"/check"}, "#check"},
  };
  for (const Case& c : cases) {
    auto p = start(c.args);
    EXPECT_EQ(p->urlLine, "http://127.0.0.1:" + std::to_string(p->port) + "/index.html" + c.fragment + "\n");
    // The page the address names is served whatever the screen.
    auto page = testing_http::fetch(p->port, "GET", "/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    shutdown(*p);
  }
}

// The pages' table of stores is the program's: the rows of a check in its
// order, and as many steps as a full run writes lines on a bare machine,
// which is what the bars divide by.
TEST_F(Modes, TheTableOfStoresGivesTheChecksRowsAndTheRunsSteps) {
  auto checking = start({"--check"});
  auto reply = post(checking->port, "stores");
  EXPECT_EQ(reply.header("content-type"), "application/json");
  const json table = json::parse(reply.body);
  std::vector<std::string> names;
  for (const json& store : table.at("stores")) {
    names.push_back(store.at("name"));
    EXPECT_FALSE(store.at("en").get<std::string>().empty()) << store;
    EXPECT_FALSE(store.at("he").get<std::string>().empty()) << store;
  }
  std::vector<std::string> checked;
  const json check = json::parse(post(checking->port, "check-stores").body);
  for (const json& store : check.at("stores")) checked.push_back(store.at("name"));
  shutdown(*checking);
  EXPECT_EQ(names, checked);
  EXPECT_EQ(table.at("steps"), names.size());

  auto p = start({});
  EXPECT_EQ(post(p->port, "stores").body, reply.body);
  const json info = testing_wizard::runInstallation(p->port);
  ASSERT_EQ(info.at("error"), "");
  EXPECT_EQ(table.at("steps"), info.at("log").size()) << info.dump();
  shutdown(*p);
}

TEST_F(Modes, InstallCheckRemoveCheckThroughTheProgram) {
  box.addTool("git", "/usr/bin/git");
  fs::create_directories(firefoxPrefs());
  install();

  using States = std::map<std::string, std::string>;
  const States installed{{"ca files", "trusted"},
                         {"program", "trusted"},
                         {"windows", "trusted"},
                         {"firefox", "trusted"},
                         {"nodejs", "trusted"},
                         {"git", "trusted"},
                         {"composer", "absent"},
                         {"java", "absent"},
                         {"google drive", "trusted"},
                         {"google drive for desktop", "absent"},
                         {"thunderbird", "absent"},
                         {"python", "absent"},
                         {"openssl", "trusted"},
                         {"aws", "trusted"},
                         {"gcloud", "trusted"},
                         {"firefox policy", "trusted"},
                         {"thunderbird policy", "trusted"},
                         {"wsl", "absent"},
                         {"scheduled repair", "trusted"}};
  States removed = installed;
  for (auto& [name, state] : removed)
    if (state == "trusted") state = "not trusted";

  auto checking = start({"--check"});
  EXPECT_EQ(storeStates(checking->port), installed);
  // A check is no run: the record stays empty.
  EXPECT_EQ(post(checking->port, "get-installation-info").body, R"({"log":null,"error":"","finish":false})");
  shutdown(*checking);

  auto removing = start({"--uninstall"});
  post(removing->port, "remove");
  json info = testing_wizard::waitForFinish(removing->port);
  EXPECT_EQ(info, json::parse(R"({"log":["windows remove certificate","firefox remove certificate",
    "nodejs remove certificate","git remove certificate","composer: nothing of ours","java: nothing of ours",
    "google drive remove certificate","google drive for desktop: nothing of ours","thunderbird: nothing of ours",
    "python: nothing of ours","openssl remove certificate","aws remove certificate","gcloud remove certificate","firefox policy remove certificate","thunderbird policy remove certificate","wsl: nothing of ours","scheduled repair remove certificate",
    "ca files remove certificate","program remove certificate"],"error":"",
    "finish":true})"));
  EXPECT_EQ(storeStates(removing->port), removed);
  shutdown(*removing);
  // The program's log is left, this removal's with it, and the bundle with
  // the public roots alone.
  EXPECT_EQ(testing_sandbox::caFilesLeftOtherThanWhatARemovalKeeps(box.drive), "");
  EXPECT_TRUE(fs::exists(box.drive / "ProgramData" / "Kestrune" / "logs" / "ardentix.log"));
  EXPECT_FALSE(fs::exists(firefoxPrefs() / "kestrune-trust-win-certs.js"));
}

TEST_F(Modes, AStoreThatCannotBeCleanedIsNamedAndTheOthersAreStillCleaned) {
  fs::create_directories(firefoxPrefs());
  install();
  spit(box.standins / "root-store.locked", "");  // certutil fails every delete

  auto p = start({"--uninstall"});
  post(p->port, "remove");
  json info = testing_wizard::waitForFinish(p->port);
  EXPECT_EQ(info, json::parse(R"({"log":["windows: remove failed","firefox remove certificate",
    "nodejs remove certificate","git: nothing of ours","composer: nothing of ours","java: nothing of ours",
    "google drive remove certificate","google drive for desktop: nothing of ours","thunderbird: nothing of ours",
    "python: nothing of ours","openssl remove certificate","aws remove certificate","gcloud remove certificate","firefox policy remove certificate","thunderbird policy remove certificate","wsl: nothing of ours","scheduled repair remove certificate",
    "ca files: kept, a store above failed","program: kept, a store above failed"],
    "error":"error remove certificate","failed":["windows","ca files","program"],"finish":true})"));
  shutdown(*p);
  // Kept, so that a later removal still knows what is ours, and can be
  // started again from Apps & features.
  EXPECT_TRUE(fs::exists(box.drive / "ProgramData" / "Kestrune" / "CA" / "kestrune-ca-list.crt"));
  EXPECT_TRUE(fs::exists(box.drive / "Program Files (x86)" / "Kestrune" / "Ardentix.exe"));
  EXPECT_FALSE(fs::exists(firefoxPrefs() / "kestrune-trust-win-certs.js"));

  // Once Windows lets go, a second removal finishes the work.
  fs::remove(box.standins / "root-store.locked");
  auto again = start({"--uninstall"});
  post(again->port, "remove");
  info = testing_wizard::waitForFinish(again->port);
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(info.at("log").front(), "windows remove certificate");
  EXPECT_EQ(info.at("log").back(), "program remove certificate");
  shutdown(*again);
  // The program's log is left, this removal's with it, and the bundle with
  // the public roots alone.
  EXPECT_EQ(testing_sandbox::caFilesLeftOtherThanWhatARemovalKeeps(box.drive), "");
  EXPECT_TRUE(fs::exists(box.drive / "ProgramData" / "Kestrune" / "logs" / "ardentix.log"));
}

}  // namespace
