// The stores that keep their setting in the machine's registry or beside
// another program, under Wine with the 64-bit twin and its platform probe:
// Google Drive for desktop's TrustedRootCertsFile under
// HKLM\SOFTWARE\Google\DriveFS (read back with Wine's own reg.exe, as another
// program of the machine sees it), Thunderbird's preference file and the
// machine variable REQUESTS_CA_BUNDLE.
#include <gtest/gtest.h>
#include <stdlib.h>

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
using Calls = std::vector<std::vector<std::string>>;

const std::string kDriveKey = "SOFTWARE\\Google\\DriveFS";
const std::string kBundle = "C:\\ProgramData\\Kestrune\\CA\\kestrune-ca-bundle-curl.crt";
// StoreState and RemoveOutcome as the probe reports them (their order in
// installer/store.hpp).
constexpr int kTrusted = 0, kNotTrusted = 1, kAbsent = 2, kOthersInPlace = 3;
constexpr int kRemoved = 0, kChangedSince = 1;

// What Wine's own reg.exe says of the Drive key's value.
std::string regQuery() {
  return testing_wine::run("reg", {"query", "HKLM\\" + kDriveKey, "/v", "TrustedRootCertsFile"});
}

// The Drive key goes before and after each test: it is the prefix's, shared
// by every Wine test.
void deleteDriveKey() { (void)testing_wine::run("reg", {"delete", "HKLM\\" + kDriveKey, "/f"}); }

class MachineSettingsUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "platform_probe.exe");
    char tmpl[] = "/tmp/ardentix-wine-XXXXXX";
    root = mkdtemp(tmpl);
    deleteDriveKey();
  }
  void TearDown() override {
    if (root.empty()) return;
    deleteDriveKey();
    testing_sandbox::removeTree(root);
  }
  fs::path root;
};

TEST_F(MachineSettingsUnderWine, DriveForDesktopsValueIsWrittenWhereOtherProgramsReadIt) {
  json results =
      testing_wine::probe(json::array({
                              {{"op", "machine-registry-key"}, {"key", kDriveKey}},
                              {{"op", "store"}, {"store", "google drive for desktop"}, {"action", "check"}},
                              // The client's key, with a value naming a file that is gone.
                              {{"op", "machine-registry-set"},
                               {"key", kDriveKey},
                               {"value", "TrustedRootCertsFile"},
                               {"data", "C:\\gone.pem"}},
                              {{"op", "store"}, {"store", "google drive for desktop"}, {"action", "run"}},
                              {{"op", "machine-registry-get"}, {"key", kDriveKey}, {"value", "TrustedRootCertsFile"}},
                              {{"op", "store"}, {"store", "google drive for desktop"}, {"action", "check"}},
                          }),
                          root);
  EXPECT_EQ(results[0], (json{{"exists", false}}));
  EXPECT_EQ(results[1].at("state"), kAbsent);
  EXPECT_EQ(results[2].at("error"), "");
  EXPECT_EQ(results[3].at("log"), (json{"google drive for desktop install certificate"}));
  EXPECT_EQ(results[4], (json{{"set", true}, {"value", kBundle}}));
  EXPECT_EQ(results[5].at("state"), kTrusted);

  std::string query = regQuery();
  EXPECT_NE(query.find("TrustedRootCertsFile"), std::string::npos) << query;
  EXPECT_NE(query.find("REG_SZ"), std::string::npos) << query;
  EXPECT_NE(query.find(kBundle), std::string::npos) << query;

  results = testing_wine::probe(
      json::array({
          {{"op", "store"}, {"store", "google drive for desktop"}, {"action", "remove"}},
          {{"op", "machine-registry-get"}, {"key", kDriveKey}, {"value", "TrustedRootCertsFile"}},
          {{"op", "machine-registry-key"}, {"key", kDriveKey}},
          {{"op", "machine-registry-remove"}, {"key", kDriveKey}, {"value", "TrustedRootCertsFile"}},
          {{"op", "store"}, {"store", "google drive for desktop"}, {"action", "check"}},
      }),
      root);
  EXPECT_EQ(results[0].at("outcome"), kRemoved);
  EXPECT_EQ(results[1], (json{{"set", false}}));
  EXPECT_EQ(results[2], (json{{"exists", true}}));  // the key is the client's: it stays
  EXPECT_EQ(results[3].at("error"), "");            // gone already: nothing to do
  EXPECT_EQ(results[4].at("state"), kNotTrusted);
  EXPECT_EQ(regQuery().find(kBundle), std::string::npos);
}

// The check and the removal of the variables naming the bundle read and
// delete the machine variable that setx /m writes; one naming another file
// stays, and one naming a file that exists reads as someone else's choice
// (Python's as not on this machine, since there is no Python here).
TEST_F(MachineSettingsUnderWine, BundleVariablesAreCheckedAndRemovedOnlyWhileOurs) {
  spit(testing_wine::prefix() / "drive_c" / "corporate.pem", "theirs");
  struct Variable {
    const char* store;
    const char* name;
    int othersState;
  } variables[] = {{"python", "REQUESTS_CA_BUNDLE", kAbsent},
                   {"openssl", "SSL_CERT_FILE", kOthersInPlace},
                   {"aws", "AWS_CA_BUNDLE", kOthersInPlace},
                   {"gcloud", "CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE", kOthersInPlace}};
  for (const Variable& v : variables) {
    SCOPED_TRACE(v.name);
    const json set = {{"op", "machine-env-set"}, {"name", v.name}, {"value", kBundle}};
    const json get = {{"op", "machine-env-get"}, {"name", v.name}};
    json results =
        testing_wine::probe(json::array({
                                set,
                                {{"op", "store"}, {"store", v.store}, {"action", "check"}},
                                {{"op", "store"}, {"store", v.store}, {"action", "remove"}},
                                get,
                                {{"op", "machine-env-set"}, {"name", v.name}, {"value", "C:\\corporate.pem"}},
                                {{"op", "store"}, {"store", v.store}, {"action", "check"}},
                                {{"op", "store"}, {"store", v.store}, {"action", "remove"}},
                                get,
                                {{"op", "machine-env-remove"}, {"name", v.name}},
                            }),
                            root);
    EXPECT_EQ(results[1].at("state"), kTrusted);
    EXPECT_EQ(results[2].at("outcome"), kRemoved);
    EXPECT_EQ(results[3], (json{{"set", false}}));
    EXPECT_EQ(results[5].at("state"), v.othersState);
    EXPECT_EQ(results[6].at("outcome"), kChangedSince);
    EXPECT_EQ(results[7], (json{{"set", true}, {"value", "C:\\corporate.pem"}}));
    EXPECT_EQ(results[8].at("error"), "");
  }
  fs::remove(testing_wine::prefix() / "drive_c" / "corporate.pem");
}

// A whole run of the twin on a machine with Drive for desktop, Thunderbird and
// a Python: each gets its setting and its line.
class NewStoresTwin : public testing_twin::Twin {
 protected:
  void SetUp() override {
    Twin::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    deleteDriveKey();
    clearOurs();
  }
  void TearDown() override {
    Twin::TearDown();
    if (!box) return;
    deleteDriveKey();
    clearOurs();
  }
  static void clearOurs() {
    for (const char* made : {"Program Files/Mozilla Thunderbird", "Program Files/Google", "Python312"})
      testing_sandbox::removeTree(systemDrive() / made);
  }
};

TEST_F(NewStoresTwin, DriveForDesktopThunderbirdAndPythonGetTheirSettings) {
  const std::string cert = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
  spit(box->root / "served.crt", cert);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  fs::create_directories(systemDrive() / "Program Files" / "Google" / "Drive File Stream");
  const fs::path prefs = systemDrive() / "Program Files" / "Mozilla Thunderbird" / "defaults" / "pref";
  fs::create_directories(prefs);
  spit(systemDrive() / "Python312" / "python.exe", "");

  auto port = start();
  json info = runInstallation(port);
  const std::string last = onC("ProgramData/Kestrune/CA/kestrune-ca-last.crt");
  const std::string list = onC("ProgramData/Kestrune/CA/kestrune-ca-list.crt");
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(info.at("log").get<std::vector<std::string>>(),
            (std::vector<std::string>{
                "download certificate from " + testing_twin::caUrl(), "program installed",
                "windows install certificate", "", "nodejs install certificate", "", "", "",
                "google drive, profile user_default", "google drive for desktop install certificate",
                "thunderbird install certificate", "python install certificate", "openssl install certificate",
                "aws install certificate", "gcloud install certificate", "firefox policy install certificate",
                "thunderbird policy install certificate", "", "scheduled repair install certificate"}));

  const std::string query = regQuery();
  EXPECT_NE(query.find(kBundle), std::string::npos) << query;
  EXPECT_EQ(slurp(prefs / "kestrune-trust-win-certs.js"),
            "/* Allows Firefox reading Windows certificates */\npref(\"security.enterprise_roots.enabled\", true);");
  // certutil first, for the Windows root store; the later stores at once.
  const Calls calls = box->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"certutil", "-addstore", "Root", last}));
  EXPECT_EQ(testing_sandbox::inAnyOrder(calls), testing_sandbox::inAnyOrder(testing_sandbox::withBundleVariables(
                                                    {{"certutil", "-addstore", "Root", last},
                                                     {"setx", "NODE_EXTRA_CA_CERTS", list, "/m"},
                                                     {"setx", "REQUESTS_CA_BUNDLE", kBundle, "/m"}},
                                                    kBundle)));

  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
}

}  // namespace
