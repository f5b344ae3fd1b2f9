// The CA folders of the 64-bit twin under Wine, as a standard user would
// prepare them before the first run: ProgramData\Kestrune\CA made in advance
// and holding a list and a last certificate of the user's own, or a file where
// the folder belongs.
//
// Wine keeps no descriptor of its own: whatever is set, a file or folder reads
// back as owned by the Unix user's stand-in SID with Everyone allowed to read,
// and no DACL is enforced. So these tests show what the program reads, decides
// and hands to the system (through the platform probe), and that the bytes a
// user planted never reach certutil, setx's list or the bundle; they cannot
// show the rights taking effect.
#include <gtest/gtest.h>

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

TEST(FolderRightsProbe, MadeWithOurDescriptorAndAForeignOneIsReset) {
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
                                   {{"op", "secure-folder"}, {"path", windowsPath(planted)}},
                                   {{"op", "secure-folder"}, {"path", windowsPath(inTheWay)}},
                                   {{"op", "checked-read"}, {"path", windowsPath(planted / "kestrune-ca-list.crt")}},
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

  // A folder that was there: its owner is no trusted principal, so owner and
  // DACL are set to ours.
  EXPECT_EQ(r[1].at("error"), "");
  EXPECT_EQ(r[1].at("existed"), true);
  EXPECT_EQ(r[1].at("wasLink"), false);
  EXPECT_EQ(r[1].at("action"), "reset");
  const std::string owner = r[1].at("read").at("owner");
  EXPECT_NE(owner, "S-1-5-32-544");
  EXPECT_NE(owner, "S-1-5-18");
  EXPECT_NE(r[1].at("reason").get<std::string>().find(owner), std::string::npos);
  expectOurDescriptor(r[1].at("applied"));
  EXPECT_EQ(r[1].at("held"), true);
  // Read back after the reset, Wine shows its own made-up descriptor again.
  std::cout << "[ wine ] a planted folder reads as " << r[1].at("readSddl") << "; after the reset it reads as "
            << r[2].at("readSddl") << " (" << r[2].at("action") << ")\n";

  // A file where the folder belongs is left alone and the folder is not secured.
  EXPECT_EQ(r[3].at("action"), "refuse");
  EXPECT_NE(r[3].at("error"), "");
  EXPECT_EQ(r[3].at("held"), false);
  EXPECT_EQ(slurp(inTheWay), "a file where the folder belongs");

  // The planted list is judged through its handle and its bytes are not given out.
  EXPECT_EQ(r[4].at("trusted"), false);
  EXPECT_EQ(r[4].at("present"), false);
  EXPECT_EQ(r[4].at("bytes"), "");
  EXPECT_NE(r[4].at("reason"), "");
  // Nothing at the path: nothing to distrust.
  EXPECT_EQ(r[5].at("trusted"), true);
  EXPECT_EQ(r[5].at("present"), false);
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

TEST_F(PlantedFolders, PlantedCaFilesNeverReachATrustStore) {
  // Made before the first run, as any user may under ProgramData: a list that
  // Node.js, git and Composer would trust, a last certificate for certutil, a
  // bundle of the user's own.
  spit(caDir() / "kestrune-ca-list.crt", "\n" + kPlanted + "\n");
  spit(caDir() / "kestrune-ca-last.crt", kPlanted);
  spit(caDir() / "kestrune-ca-bundle-curl.crt", kPlanted);

  json info = install();
  EXPECT_EQ(info.at("error"), "");
  const auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], downloadLine());
  EXPECT_EQ(log[1], "windows install certificate");

  // The list starts again from the downloaded certificate.
  const std::string list = "\n" + kServed + "\n";
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-list.crt"), list);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kServed);
  EXPECT_TRUE(slurp(caDir() / "kestrune-ca-bundle-curl.crt") ==
              slurp(fs::path(UI_DEST_DIR) / "curl-cacert.crt") + "\n" + list)
      << "the bundle is not the public bundle followed by the list";
  for (auto& e : fs::recursive_directory_iterator(kestrune())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(slurp(e.path()).find(kPlanted), std::string::npos) << e.path();
    }
  }

  // What the tools read when they were run.
  auto given = filesGiven();
  EXPECT_EQ(given["certutil"], std::vector<std::string>{kServed});
  EXPECT_EQ(given["setx"], std::vector<std::string>{list});
}

TEST_F(PlantedFolders, AFolderThatCannotBeSecuredEndsTheRunBeforeAnyCaFile) {
  spit(kestrune(), "a file where the folder belongs");

  json info = install();
  EXPECT_EQ(info.at("error"), "error install certificate.");
  EXPECT_EQ(info.at("log"), json::array({downloadLine()}));
  EXPECT_TRUE(box->calls().empty()) << "a tool ran";
  EXPECT_EQ(slurp(kestrune()), "a file where the folder belongs");
}

}  // namespace
