// The 64-bit twin under Wine, started the way a person removes the CA: an
// installation, then "/uninstall" and the removal screen's action, against
// the stand-in service and the Windows stand-in tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
using Calls = std::vector<std::vector<std::string>>;
using Twin = testing_twin::Twin;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
// ca-one.pem's SHA-1 fingerprint, as openssl x509 -fingerprint -sha1 prints it.
const std::string kThumbprintOne = "E15215A1299EA05C034E8FEA7ED1016872E27A08";

// Whether the program's Apps & features entry is in the prefix's registry:
// Wine's reg names a key it found (after an empty line); it answers
// "reg: Unable to find the specified registry key" otherwise.
bool entryExists() {
  return testing_wine::run("reg", {"query", testing_twin::kUninstallEntry}).find("HKEY_LOCAL_MACHINE\\") !=
         std::string::npos;
}

TEST_F(Twin, UninstallRemovesWhatTheInstallationAdded) {
  spit(box->root / "served.crt", kCertOne);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  fs::path pref = systemDrive() / "Program Files" / "Mozilla Firefox" / "defaults" / "pref";
  fs::create_directories(pref);

  auto port = start();
  ASSERT_EQ(runInstallation(port).at("error"), "");
  (void)testing_http::fetchEnding(port, "/shutdown");
  ASSERT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
  ASSERT_TRUE(fs::exists(pref / "kestrune-trust-win-certs.js"));
  // The program's copy and its Apps & features entry.
  const fs::path programFolder = installedProgramFolder();
  ASSERT_TRUE(testing_wine::sameBytes(programFolder / "Ardentix.exe", testing_wine::program()));
  ASSERT_TRUE(entryExists());
  // The stand-in setx only logs its call: the value it would have written.
  const std::string list = onC("ProgramData/Kestrune/CA/kestrune-ca-list.crt");
  json set = testing_wine::probe(
      json::array({{{"op", "machine-env-set"}, {"name", "NODE_EXTRA_CA_CERTS"}, {"value", list}}}), box->root);
  ASSERT_EQ(set[0].at("error"), 0);
  // Never left in the prefix for the tests after this one, whatever happens.
  struct Unset {
    fs::path root;
    ~Unset() {
      (void)testing_wine::probe(json::array({{{"op", "machine-env-remove"}, {"name", "NODE_EXTRA_CA_CERTS"}}}), root);
    }
  } unset{box->root};
  fs::remove(box->standins / "calls.log");

  port = start(env(), {"/uninstall"});
  EXPECT_EQ(urlLine, "http://127.0.0.1:" + std::to_string(port) + "/index.html#remove\n");
  testing_wizard::post(port, "remove");
  json info = testing_wizard::waitForFinish(port);
  EXPECT_EQ(info.at("error"), "") << info.dump();
  auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_GE(log.size(), 4u) << info.dump();
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"windows remove certificate", "firefox remove certificate",
                                      "nodejs remove certificate"}));
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"ca files remove certificate", "program remove certificate"}));
  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);

  EXPECT_EQ(box->calls(), (Calls{{"certutil", "-delstore", "Root", kThumbprintOne}}));
  json after =
      testing_wine::probe(json::array({{{"op", "machine-env-get"}, {"name", "NODE_EXTRA_CA_CERTS"}}}), box->root);
  EXPECT_EQ(after[0], (json{{"set", false}}));
  EXPECT_FALSE(fs::exists(pref / "kestrune-trust-win-certs.js"));
  EXPECT_TRUE(fs::exists(pref));  // the installation's own folder stays
  // The CA folder keeps the bundle with the public roots alone (a user's
  // setting may name it); ProgramData\Kestrune stays for it and the log.
  EXPECT_EQ(caFilesLeft(), "");
  EXPECT_EQ(testing_sandbox::namesIn(systemDrive() / "ProgramData" / "Kestrune"),
            (std::vector<std::string>{"CA", "logs"}));
  // The copy, not the program running, goes at once, and the entry; the
  // folder keeps the per-user companion alone, for the other users' sign-ins.
  EXPECT_EQ(testing_sandbox::namesIn(programFolder), std::vector<std::string>{"ArdentixUser.exe"});
  EXPECT_TRUE(testing_wine::sameBytes(programFolder / "ArdentixUser.exe", testing_wine::x64Dir() / "ArdentixUser.exe"));
  EXPECT_FALSE(entryExists());
}

}  // namespace
