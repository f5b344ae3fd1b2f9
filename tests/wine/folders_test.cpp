// The CA folders of the 64-bit twin under Wine, as a standard user would
// prepare them before the first run: ProgramData\Kestrune\CA made in advance
// and holding a list and a last certificate of the user's own, or a file where
// the folder belongs.
//
// Wine keeps no descriptor of its own: whatever is set, a file or folder reads
// back as owned by the Unix user's stand-in SID with Everyone allowed to read,
// and no DACL is enforced. Everything runs as that one account, and the twin
// is built to read that account's objects as made with our descriptor
// (ARDENTIX_WINE_TWIN), so a folder or file a user made is told apart here
// only when it is not a folder: a file where a folder belongs. These tests
// show what the program reads, decides and hands to the system (through the
// platform probe), that such a file is moved aside and never ends the run,
// and that its bytes never reach certutil, setx's list or the bundle; they
// cannot show the rights taking effect, nor a standard user's folder or file
// being refused (the sandbox tests do, with another uid).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "support/sandbox.hpp"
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

const std::string kServed = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
const std::string kPlanted = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");  // the user's own root

// kCaFolderSddl as the program hands it to the system.
void expectOurDescriptor(const json& d) {
  EXPECT_EQ(d.at("owner"), "S-1-5-32-544");
  EXPECT_EQ(d.at("hasDacl"), true);
  EXPECT_EQ(d.at("protected"), true);
  // Allowed, not inherited, inherited by files and folders (OI | CI).
  auto entry = [](const char* sid, unsigned mask) {
    return json{{"kind", "allow"}, {"sid", sid}, {"mask", mask}, {"inherited", false}, {"inheritance", 3}};
  };
  EXPECT_EQ(d.at("entries"), json::array({entry("S-1-5-18", 0x1f01ff), entry("S-1-5-32-544", 0x1f01ff),
                                          entry("S-1-5-32-545", 0x1200a9)}));
}

TEST(FolderRightsProbe, MadeWithOurDescriptorAndAFileInTheWayIsMovedAside) {
  WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "platform_probe.exe");
  testing_sandbox::Sandbox box;
  const fs::path made = box.root / "made";
  const fs::path planted = box.root / "planted";
  const fs::path inTheWay = box.root / "in-the-way";
  fs::create_directories(planted);
  spit(planted / "kestrune-ca-list.crt", "\n" + kPlanted + "\n");
  spit(inTheWay, "a file where the folder belongs");

  json r = testing_wine::probe(json::array({
                                   {{"op", "secure-folder"}, {"path", windowsPath(made)}},
                                   {{"op", "secure-folder"}, {"path", windowsPath(planted)}},
                                   {{"op", "secure-folder"}, {"path", windowsPath(inTheWay)}},
                                   {{"op", "checked-read"}, {"path", windowsPath(planted / "missing.crt")}},
                               }),
                               box.root);

  SCOPED_TRACE(r.dump(1));
  // A new folder: made with our descriptor in the one call, and held open.
  EXPECT_EQ(r[0].at("error"), "");
  EXPECT_EQ(r[0].at("existed"), false);
  EXPECT_EQ(r[0].at("action"), "create");
  EXPECT_EQ(r[0].at("held"), true);
  expectOurDescriptor(r[0].at("applied"));
  EXPECT_TRUE(fs::is_directory(made));

  // A folder that was there, of the one account everything runs as under
  // Wine: the twin reads it as made with our descriptor and keeps it.
  EXPECT_EQ(r[1].at("error"), "");
  EXPECT_EQ(r[1].at("existed"), true);
  EXPECT_EQ(r[1].at("action"), "keep");
  expectOurDescriptor(r[1].at("read"));
  EXPECT_EQ(r[1].at("held"), true);
  std::cout << "[ wine ] a planted folder reads as " << r[1].at("readSddl") << "\n";

  // A file where the folder belongs is moved aside whole, and the folder is
  // made anew with our descriptor and held.
  EXPECT_EQ(r[2].at("error"), "");
  EXPECT_EQ(r[2].at("existed"), true);
  EXPECT_EQ(r[2].at("action"), "moveAside");
  EXPECT_NE(r[2].at("reason"), "");
  EXPECT_EQ(r[2].at("held"), true);
  expectOurDescriptor(r[2].at("applied"));
  EXPECT_TRUE(fs::is_directory(inTheWay));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(box.root))
    if (e.path().filename().string().rfind("in-the-way.aside-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), "a file where the folder belongs");

  // Nothing at the path: nothing to distrust.
  EXPECT_EQ(r[3].at("trusted"), true);
  EXPECT_EQ(r[3].at("present"), false);
}

// Whole runs of the twin against the loopback stand-in service.
class PlantedFolders : public testing_twin::Twin {
 protected:
  void SetUp() override {
    Twin::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    spit(box->root / "served.crt", kServed);
    service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  }

  void TearDown() override {
    // What was moved aside of ProgramData\Kestrune itself.
    for (const auto& e : fs::directory_iterator(kestrune().parent_path()))
      if (e.path().filename().string().rfind("Kestrune.aside-", 0) == 0) testing_sandbox::removeTree(e.path());
    Twin::TearDown();
  }

  static fs::path kestrune() { return systemDrive() / "ProgramData" / "Kestrune"; }
  std::string downloadLine() const { return "download certificate from " + testing_twin::caUrl(); }

  // One installation run to its end; the final record. The program is ended
  // with the fixture: a run that stops at once can end before the window
  // exists, and a "shutdown" then has no window to close.
  json install() { return testing_wizard::runInstallation(start()); }

  // What each stand-in found in the files it was handed, as it read them:
  // tool name → the bytes of its file arguments, in order.
  std::map<std::string, std::vector<std::string>> filesGiven() const {
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream lines(slurp(box->standins / "files.log"));
    for (std::string line; std::getline(lines, line);) {
      auto first = line.find('\t');
      auto last = line.rfind('\t');
      if (first == std::string::npos || last == first) continue;
      out[line.substr(0, first)].push_back(testing_wine::unhex(line.substr(last + 1)));
    }
    return out;
  }
};

// A file where the CA folder belongs, holding a list of the user's own root,
// as any user may make under ProgramData before the first run.
TEST_F(PlantedFolders, AFileWhereTheCaFolderBelongsNeverReachesATrustStore) {
  fs::create_directories(kestrune());
  spit(caDir(), "\n" + kPlanted + "\n");

  json info = install();
  EXPECT_EQ(info.at("error"), "");
  const auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{downloadLine(), "program installed", "windows install certificate"}));

  // The file is moved aside, and the list starts from the downloaded certificate.
  const std::string list = "\n" + kServed + "\n";
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-list.crt"), list);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kServed);
  EXPECT_TRUE(slurp(caDir() / "kestrune-ca-bundle-curl.crt") ==
              slurp(fs::path(UI_DEST_DIR) / "curl-cacert.crt") + "\n" + list)
      << "the bundle is not the public bundle followed by the list";
  for (auto& e : fs::recursive_directory_iterator(caDir())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(slurp(e.path()).find(kPlanted), std::string::npos) << e.path();
    }
  }
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(kestrune()))
    if (e.path().filename().string().rfind("CA.aside-", 0) == 0) aside.push_back(slurp(e.path()));
  EXPECT_EQ(aside, std::vector<std::string>{"\n" + kPlanted + "\n"});

  // What the tools read when they were run.
  auto given = filesGiven();
  EXPECT_EQ(given["certutil"], std::vector<std::string>{kServed});
  // NODE_EXTRA_CA_CERTS the list; the three bundle variables the bundle.
  std::vector<std::string> setx = given["setx"];
  std::sort(setx.begin(), setx.end());
  const std::string bundle = slurp(caDir() / "kestrune-ca-bundle-curl.crt");
  std::vector<std::string> expected{list, bundle, bundle, bundle};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(setx, expected);
}

// A file where ProgramData\Kestrune belongs no longer ends the run: it is
// moved aside, and the folders, the log and the CA files are made anew.
TEST_F(PlantedFolders, AFileWhereKestruneBelongsIsMovedAsideAndTheRunGoesOn) {
  spit(kestrune(), "a file where the folder belongs");

  json info = install();
  EXPECT_EQ(info.at("error"), "");
  const auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], downloadLine());
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kServed);
  EXPECT_TRUE(fs::exists(kestrune() / "logs" / "ardentix.log"));
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(kestrune().parent_path()))
    if (e.path().filename().string().rfind("Kestrune.aside-", 0) == 0) aside.push_back(slurp(e.path()));
  EXPECT_EQ(aside, std::vector<std::string>{"a file where the folder belongs"});
  const Calls calls = box->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      std::vector<std::string>{"certutil", "-addstore", "Root",
                                               onC("ProgramData/Kestrune/CA/kestrune-ca-last.crt")}),
            calls.end());
}

}  // namespace
