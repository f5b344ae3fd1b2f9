// Single stores and the sequence, run in-process against a run of the test's
// own: a sandbox folder as the system drive, a status record that prints
// nothing, Windows' tools as the stand-ins of tests/fixtures/bin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "installer/command.hpp"
#include "installer/install.hpp"
#include "installer/machine_trust.hpp"
#include "installer/status.hpp"
#include "installer/store_table.hpp"
#include "installer/stores/stores.hpp"
#include "installer/stores/user_tool.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

using testing_sandbox::slurp;
using testing_sandbox::spit;

// Sets environment variables for the life of the object.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      m_saved.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, old] : m_saved)
      old ? (void)::setenv(name.c_str(), old->c_str(), 1) : (void)::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
const std::string kCertTwo = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");
// The fixtures' SHA-1 fingerprints, as openssl x509 -fingerprint -sha1 prints them.
const std::string kThumbprintOne = "E15215A1299EA05C034E8FEA7ED1016872E27A08";
const std::string kThumbprintTwo = "95DEA31F82001640900C6D4EAC5A17CA3D966FE5";
const std::string kBundle = "public bundle\n\n" + kCertOne + "\n";

class Stores : public ::testing::Test {
 protected:
  static fs::path makeRoot() {
    char pattern[] = "/tmp/ardentix-stores-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    fs::create_directories(fs::path(pattern) / "C");
    fs::create_directories(fs::path(pattern) / "standin");
    return pattern;
  }
  ~Stores() override { fs::remove_all(root); }

  // Windows' tools come from the stand-ins; nothing else is on PATH.
  ScopedEnv toolsEnv() const {
    return ScopedEnv({{"PATH", std::string(FIXTURES_DIR) + "/bin"},
                      {"STANDIN_DIR", standins.string()},
                      {"LOCALAPPDATA", (root / "Local").string()}});
  }
  // On top of toolsEnv: the system drive, a home of the test's own for git's
  // and Composer's global settings, and the machine's real git and Composer.
  ScopedEnv userToolsEnv() const {
    return ScopedEnv({{"SystemDrive", drive.string()},
                      {"HOME", root.string()},
                      {"XDG_CONFIG_HOME", (root / ".config").string()},
                      {"GIT_CONFIG_NOSYSTEM", "1"},
                      {"PATH", std::string(FIXTURES_DIR) + "/bin:/usr/bin:/bin"}});
  }
  void answer(const std::string& tool, const std::string& output, int exitCode) const {
    spit(standins / (tool + ".out"), output);
    spit(standins / (tool + ".rc"), std::to_string(exitCode));
  }
  std::vector<std::string> log() const { return record.snapshot().Log; }
  // The CA files as an installation of ca-one leaves them.
  void writeCaFiles() const {
    spit(run.caListFile, "\n" + kCertOne + "\n");
    spit(run.caLastFile, kCertOne);
    spit(run.caBundleCurlFile, kBundle);
  }
  std::string calls() const { return slurp(standins / "calls.log"); }

  const fs::path root = makeRoot();
  const fs::path drive = root / "C";
  const fs::path standins = root / "standin";
  StatusRecord record{nullptr};
  ::Run run{record, drive.string() + "/"};
};

// ---- the sequence ----------------------------------------------------------

StoreOutcome writesALine(::Run& run) {
  run.message("line");
  return StoreOutcome::done();
}
StoreOutcome hasNothing(Run&) { return StoreOutcome::nothingToDo(); }
StoreOutcome writesThenStops(Run& run) {
  run.message("part");
  return StoreOutcome::stopped();
}
StoreOutcome stopsAtOnce(Run&) { return StoreOutcome::stopped(); }
StoreOutcome failsTheDownload(Run&) { return StoreOutcome::endsRun(kErrorDownload); }
StoreOutcome writesThenFailsToInstall(Run& run) {
  run.message("tried");
  return StoreOutcome::endsRun(kErrorInstall);
}

const Store kLine{"line", writesALine};
const Store kNothing{"nothing", hasNothing};
const Store kPart{"part", writesThenStops};
const Store kStopped{"stopped", stopsAtOnce};
const Store kDownloadFails{"download fails", failsTheDownload};
const Store kInstallFails{"install fails", writesThenFailsToInstall};

TEST_F(Stores, TheSequenceWritesEmptyLinesAndErrorsAndStopsAtTheFirstFailure) {
  struct Case {
    std::vector<const Store*> stores;
    std::vector<std::string> log;
    std::string error;
  } cases[] = {
      {{&kLine, &kNothing, &kLine}, {"line", "", "line"}, ""},
      {{&kNothing, &kNothing}, {"", ""}, ""},
      {{&kPart, &kStopped, &kLine}, {"part", "line"}, ""},
      {{&kDownloadFails, &kLine}, {}, kErrorDownload},
      {{&kLine, &kInstallFails, &kNothing, &kLine}, {"line", "tried"}, kErrorInstall},
      {{}, {}, ""},
  };
  for (auto& c : cases) {
    StatusRecord record(nullptr);
    ::Run run(record, "/");
    runStores(run, record, c.stores);
    InstallationInfo info = record.snapshot();
    EXPECT_EQ(info.Log, c.log);
    EXPECT_EQ(info.Error, c.error);
    EXPECT_FALSE(info.Finish);  // the caller's to set
  }
}

std::vector<std::string_view> namesOf(std::span<const Store* const> stores) {
  std::vector<std::string_view> names;
  for (const Store* store : stores) names.push_back(store->name);
  return names;
}

// Every list of stores the program uses follows the one table: the
// installation in its order, the removal with the rows kept while others fail
// last, the companion's per-user rows, and the rows that run in order first.
TEST(StoreTable, TheSequencesFollowTheTable) {
  const std::vector<std::string_view> installed = namesOf(installationSequence());
  EXPECT_EQ(installed, (std::vector<std::string_view>{
                           "ca files", "program", "windows", "firefox", "nodejs", "git", "composer", "java",
                           "google drive", "google drive for desktop", "thunderbird", "python", "openssl", "aws",
                           "gcloud", "firefox policy", "thunderbird policy", "wsl", "scheduled repair"}));
  ASSERT_EQ(storeTable().size(), installed.size());
  for (std::size_t i = 0; i < installed.size(); ++i) EXPECT_EQ(storeTable()[i].store, installationSequence()[i]);
  EXPECT_EQ(installedInOrderCount(), 3u);

  // The removal: the same order, the CA files and then the program last; every
  // store can be checked and removed.
  for (const Store* store : removalSequence()) {
    EXPECT_NE(store->checkTrust, nullptr) << store->name;
    EXPECT_NE(store->removeOurs, nullptr) << store->name;
  }
  EXPECT_EQ(namesOf(removalSequence()),
            (std::vector<std::string_view>{"windows", "firefox", "nodejs", "git", "composer", "java", "google drive",
                                           "google drive for desktop", "thunderbird", "python", "openssl", "aws",
                                           "gcloud", "firefox policy", "thunderbird policy", "wsl", "scheduled repair",
                                           "ca files", "program"}));
  EXPECT_EQ(namesOf(keptWhileOthersFail()), (std::vector<std::string_view>{"ca files", "program"}));

  // The companion: the per-user rows, Java's by its runtime in the profile alone.
  EXPECT_EQ(std::vector<const Store*>(perUserSequence().begin(), perUserSequence().end()),
            (std::vector<const Store*>{&gitStore, &composerStore, &userJavaStore, &googleDriveStore, &wslStore}));

  // Each row has a label of its own in each language.
  std::set<std::string_view> english, hebrew;
  for (const StoreRow& row : storeTable()) {
    EXPECT_TRUE(english.insert(row.englishLabel).second) << row.englishLabel;
    EXPECT_TRUE(hebrew.insert(row.hebrewLabel).second) << row.hebrewLabel;
  }
}

StoreState isTrusted(Run&) { return StoreState::trusted; }
StoreState isAbsent(Run&) { return StoreState::absent; }
StoreState checkThrows(Run&) { throw std::runtime_error("broken"); }
RemoveOutcome removes(Run&) { return RemoveOutcome::removed; }
RemoveOutcome leaves(Run&) { return RemoveOutcome::changedSince; }
RemoveOutcome fails(Run&) { return RemoveOutcome::failed; }
RemoveOutcome removeThrows(Run&) { throw std::runtime_error("broken"); }

const Store kA{"a", hasNothing, isTrusted, removes};
const Store kB{"b", hasNothing, isAbsent, leaves};
const Store kC{"c", hasNothing, checkThrows, fails};
const Store kD{"d", hasNothing, nullptr, removeThrows};

TEST(CheckAndRemoveSequences, OneLinePerStoreAndEveryStoreTried) {
  {
    StatusRecord record(nullptr);
    ::Run run(record, "/");
    EXPECT_EQ(
        checkStores(run, std::vector<const Store*>{&kA, &kB, &kC, &kD}),
        (std::vector<StoreState>{StoreState::trusted, StoreState::absent, StoreState::notTrusted, StoreState::absent}));
    EXPECT_EQ(record.snapshot().Log, (std::vector<std::string>{"a: trusted", "b: not on this machine", "c: not trusted",
                                                               "d: not on this machine"}));
  }
  struct Case {
    std::vector<const Store*> stores;
    std::vector<std::string> log;
    std::vector<std::string_view> failed;
  } cases[] = {
      {{&kC, &kA, &kD, &kB},
       {"c: remove failed", "a remove certificate", "d: remove failed", "b: left as it is, changed since"},
       {"c", "d"}},
      // The CA files stay while a store above could not be cleared.
      {{&kA, &kC, &caFilesStore},
       {"a remove certificate", "c: remove failed", "ca files: kept, a store above failed"},
       {"c", "ca files"}},
      {{&kA, &kB, &caFilesStore},
       {"a remove certificate", "b: left as it is, changed since", "ca files: nothing of ours"},
       {}},
  };
  for (auto& c : cases) {
    StatusRecord record(nullptr);
    ::Run run(record, "/nonexistent-drive/");
    EXPECT_EQ(removeStores(run, c.stores, false, keptWhileOthersFail()), c.failed);
    EXPECT_EQ(record.snapshot().Log, c.log);
  }
}

TEST(Thumbprints, TheSha1OfEachCertificateInTheText) {
  auto both = certificateThumbprints("a list\n" + kCertOne + "\n\n" + kCertTwo + "\ntrailing text");
  ASSERT_TRUE(both) << both.error;
  EXPECT_EQ(both.value, (std::vector<std::string>{kThumbprintOne, kThumbprintTwo}));
  EXPECT_TRUE(certificateThumbprints("no certificate here").value.empty());

  std::string spoiled = kCertOne;
  spoiled[spoiled.find('\n') + 1] ^= 1;  // the body's first base64 digit: the outer tag
  EXPECT_FALSE(certificateThumbprints(spoiled));
  EXPECT_FALSE(certificateThumbprints(kCertOne.substr(0, kCertOne.size() / 2)));
}

// ---- single stores ----------------------------------------------------------

TEST_F(Stores, FirefoxGetsThePreferenceInEachInstallation) {
  const std::string preference =
      "/* Allows Firefox reading Windows certificates */\npref(\"security.enterprise_roots.enabled\", true);";
  EXPECT_EQ(firefoxStore.install(run).kind, StoreOutcome::Kind::nothingToDo);
  EXPECT_TRUE(log().empty());

  for (const char* programFiles : {"Program Files (x86)", "Program Files"})
    fs::create_directories(drive / programFiles / "Mozilla Firefox" / "defaults" / "pref");
  EXPECT_EQ(firefoxStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), (std::vector<std::string>{"firefox install certificate", "firefox install certificate"}));
  for (const char* programFiles : {"Program Files (x86)", "Program Files"})
    EXPECT_EQ(slurp(drive / programFiles / "Mozilla Firefox" / "defaults" / "pref" / "kestrune-trust-win-certs.js"),
              preference);
}

TEST_F(Stores, TheWindowsRootStoreEndsTheRunWhenCertutilFails) {
  auto env = toolsEnv();
  answer("certutil", "CertUtil: -addstore command FAILED", 5);
  StoreOutcome refused = windowsRootStore.install(run);
  EXPECT_EQ(refused.kind, StoreOutcome::Kind::endsRun);
  EXPECT_STREQ(refused.error, kErrorInstall);
  EXPECT_TRUE(log().empty());

  answer("certutil", "CertUtil: -addstore command completed successfully.", 0);
  EXPECT_EQ(windowsRootStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), std::vector<std::string>{"windows install certificate"});
  EXPECT_EQ(slurp(standins / "calls.log"),
            "certutil\t-addstore\tRoot\t" + run.caLastFile + "\ncertutil\t-addstore\tRoot\t" + run.caLastFile + "\n");
}

// The root store trusts the CA while it holds the last file's certificate,
// the one the service signs with: an older one of ours alone is stale, which
// a repair must see to add the new one. Without a last file, any of the
// list's counts.
TEST_F(Stores, TheWindowsRootStoreIsStaleWithoutTheLastCertificate) {
  auto env = toolsEnv();
  const fs::path rootStore = standins / "root-store";
  struct Case {
    const char* name;
    std::vector<std::string> held;  // the thumbprints in the root store
    bool lastFile;                  // the last file holds ca-two; else there is none
    StoreState state;
  } cases[] = {
      {"the last certificate", {kThumbprintTwo}, true, StoreState::trusted},
      {"an older one of ours alone", {kThumbprintOne}, true, StoreState::notTrusted},
      {"both", {kThumbprintOne, kThumbprintTwo}, true, StoreState::trusted},
      {"none", {}, true, StoreState::notTrusted},
      {"no last file: one of the list", {kThumbprintOne}, false, StoreState::trusted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(rootStore);
    fs::create_directories(rootStore);
    for (const std::string& thumbprint : c.held) spit(rootStore / thumbprint, "");
    spit(run.caListFile, "\n" + kCertOne + "\n\n" + kCertTwo + "\n");
    fs::remove(run.caLastFile);
    if (c.lastFile) spit(run.caLastFile, kCertTwo);
    EXPECT_EQ(windowsRootStore.checkTrust(run), c.state);
  }
}

TEST_F(Stores, AJavaStoreThatHasTheCertificateAlreadyCountsAsDone) {
  auto env = toolsEnv();
  EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::nothingToDo);

  fs::path home = drive / "Program Files" / "Java" / "jdk-21";
  spit(home / "lib" / "security" / "cacerts", "store");
  fs::create_directories(home / "bin");
  fs::create_symlink(std::string(FIXTURES_DIR) + "/bin/standin", home / "bin" / "keytool.exe");
  answer("keytool.exe", "keytool error: java.lang.Exception: Certificate not imported, alias <mykey> already exists",
         1);
  EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), std::vector<std::string>{"java install certificate " + (home / "lib/security/cacerts").string()});

  answer("keytool.exe", "keytool error: java.io.IOException: Keystore was tampered with", 1);
  EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::nothingToDo);
}

TEST_F(Stores, GoogleDriveStopsSilentlyAtAProfileThatCannotBeWritten) {
  auto env = toolsEnv();
  run.curlBundle = "bundle\n";
  fs::path drive = root / "Local" / "Google" / "Drive";
  fs::create_directories(drive / "A-first");
  fs::create_directories(drive / "B-broken" / "cacerts");  // a folder where the file goes
  fs::create_directories(drive / "C-last");
  EXPECT_EQ(googleDriveStore.install(run).kind, StoreOutcome::Kind::stopped);
  EXPECT_EQ(log(), std::vector<std::string>{"google drive, profile A-first"});
  EXPECT_EQ(slurp(drive / "A-first" / "cacerts"), "bundle\n");
  EXPECT_FALSE(fs::exists(drive / "C-last" / "cacerts"));
}

TEST_F(Stores, GitIsConfiguredOnlyWhereItRuns) {
  {
    auto env = toolsEnv();  // no git on PATH
    EXPECT_EQ(gitStore.install(run).kind, StoreOutcome::Kind::nothingToDo);
  }
  ScopedEnv env(
      {{"HOME", root.string()}, {"XDG_CONFIG_HOME", (root / ".config").string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  EXPECT_EQ(gitStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), std::vector<std::string>{"git install certificate"});
  EXPECT_NE(slurp(root / ".gitconfig").find("sslCAInfo = " + run.caBundleCurlFile), std::string::npos)
      << slurp(root / ".gitconfig");
}

// ---- checks and removals of single stores ------------------------------------

// A fresh installation of each store through its own run, then its check,
// its removal and its check again.
TEST_F(Stores, EachStoreIsTrustedAfterItsInstallationAndNotAfterItsRemoval) {
  auto env = toolsEnv();
  auto more = userToolsEnv();
  writeCaFiles();
  run.curlBundle = kBundle;
  fs::create_directories(drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref");
  spit(drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref" / "other.js", "not ours");
  fs::create_directories(root / "Local" / "Google" / "Drive");  // a client without profiles
  fs::create_directories(drive / "Program Files" / "Google" / "Drive File Stream");
  fs::create_directories(drive / "Program Files" / "Mozilla Thunderbird" / "defaults" / "pref");
  spit(drive / "Python312" / "python.exe", "");
  struct Case {
    const Store* store;
    std::string line;
  } cases[] = {
      {&windowsRootStore, "windows"},
      {&firefoxStore, "firefox"},
      {&nodeJsStore, "nodejs"},
      {&gitStore, "git"},
      {&googleDriveStore, "google drive"},
      {&driveDesktopStore, "google drive for desktop"},
      {&thunderbirdStore, "thunderbird"},
      {&pythonStore, "python"},
      {&opensslStore, "openssl"},
      {&awsStore, "aws"},
      {&gcloudStore, "gcloud"},
      {&firefoxPolicyStore, "firefox policy"},
      {&thunderbirdPolicyStore, "thunderbird policy"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.store->checkTrust(run), StoreState::notTrusted);
    EXPECT_EQ(c.store->removeOurs(run), RemoveOutcome::nothingOfOurs);
    EXPECT_EQ(c.store->install(run).kind, StoreOutcome::Kind::done);
    EXPECT_EQ(c.store->checkTrust(run), StoreState::trusted);
    EXPECT_EQ(c.store->removeOurs(run), RemoveOutcome::removed);
    EXPECT_EQ(c.store->checkTrust(run), StoreState::notTrusted);
    EXPECT_EQ(c.store->removeOurs(run), RemoveOutcome::nothingOfOurs);
  }
  // The root store was asked to delete our certificate by its thumbprint.
  EXPECT_NE(calls().find("certutil\t-delstore\tRoot\t" + kThumbprintOne + "\n"), std::string::npos) << calls();
  EXPECT_FALSE(fs::exists(drive / "Registry" / "Environment" / "NODE_EXTRA_CA_CERTS"));
  EXPECT_EQ(slurp(drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref" / "other.js"), "not ours");
  EXPECT_EQ(slurp(root / ".gitconfig").find("sslCAInfo"), std::string::npos) << slurp(root / ".gitconfig");
  EXPECT_TRUE(fs::is_directory(root / "Local" / "Google" / "Drive" / "user_default"));
  EXPECT_FALSE(fs::exists(root / "Local" / "Google" / "Drive" / "user_default" / "cacerts"));
  EXPECT_FALSE(fs::exists(drive / "Registry" / "SOFTWARE" / "Google" / "DriveFS" / "TrustedRootCertsFile"));
  for (const char* variable :
       {"REQUESTS_CA_BUNDLE", "SSL_CERT_FILE", "AWS_CA_BUNDLE", "CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE"})
    EXPECT_FALSE(fs::exists(drive / "Registry" / "Environment" / variable)) << variable;
  EXPECT_FALSE(fs::exists(drive / "Program Files" / "Mozilla Thunderbird" / "defaults" / "pref" /
                          "kestrune-trust-win-certs.js"));
}

TEST_F(Stores, StoresThatAreNotOnTheMachine) {
  auto env = toolsEnv();  // no git, no Composer
  ScopedEnv system({{"SystemDrive", drive.string()}});
  for (const Store* store : {&firefoxStore, &gitStore, &composerStore, &javaStore, &googleDriveStore,
                             &driveDesktopStore, &thunderbirdStore, &pythonStore}) {
    EXPECT_EQ(store->checkTrust(run), StoreState::absent) << store->name;
    EXPECT_EQ(store->removeOurs(run), RemoveOutcome::nothingOfOurs) << store->name;
  }
}

TEST_F(Stores, TheCaFilesGoAndTheirFoldersOnlyWhenEmpty) {
  writeCaFiles();
  EXPECT_EQ(caFilesStore.checkTrust(run), StoreState::trusted);
  spit(drive / "ProgramData" / "Kestrune" / "notes.txt", "someone else's");
  EXPECT_EQ(caFilesStore.removeOurs(run), RemoveOutcome::changedSince);
  EXPECT_FALSE(fs::exists(run.caDir));
  EXPECT_EQ(slurp(drive / "ProgramData" / "Kestrune" / "notes.txt"), "someone else's");
  EXPECT_EQ(caFilesStore.checkTrust(run), StoreState::notTrusted);

  fs::remove(drive / "ProgramData" / "Kestrune" / "notes.txt");
  writeCaFiles();
  EXPECT_EQ(caFilesStore.removeOurs(run), RemoveOutcome::removed);
  EXPECT_FALSE(fs::exists(drive / "ProgramData" / "Kestrune"));
  EXPECT_TRUE(fs::is_directory(drive / "ProgramData"));
}

// A value or file that was ours and has been changed since is left as it
// is, and the store says so.
TEST_F(Stores, WhatWasChangedSinceIsLeftAsItIs) {
  auto env = toolsEnv();
  auto more = userToolsEnv();
  const fs::path firefoxFile =
      drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref" / "kestrune-trust-win-certs.js";
  const fs::path driveFile = root / "Local" / "Google" / "Drive" / "user_default" / "cacerts";
  const fs::path nodeValue = drive / "Registry" / "Environment" / "NODE_EXTRA_CA_CERTS";
  const fs::path javaHome = drive / "Program Files" / "Java" / "jdk";
  const fs::path thunderbirdFile =
      drive / "Program Files (x86)" / "Mozilla Thunderbird" / "defaults" / "pref" / "kestrune-trust-win-certs.js";
  const fs::path driveDesktopValue = drive / "Registry" / "SOFTWARE" / "Google" / "DriveFS" / "TrustedRootCertsFile";
  const fs::path pythonValue = drive / "Registry" / "Environment" / "REQUESTS_CA_BUNDLE";
  struct Case {
    const char* name;
    const Store* store;
    std::function<void()> change;
    std::function<void()> stillThere;
    StoreState state = StoreState::notTrusted;
  } cases[] = {
      {"git pointing elsewhere", &gitStore,
       [&] {
         (void)runCommand("git", {"config", "--global", "http.sslCAInfo", "/etc/other.pem"});
       },
       [&] { EXPECT_NE(slurp(root / ".gitconfig").find("/etc/other.pem"), std::string::npos); }},
      {"a Java entry under our alias holding another certificate", &javaStore,
       [&] {
         spit(javaHome / "lib" / "security" / "cacerts", "store");
         fs::create_directories(javaHome / "bin");
         fs::create_symlink(std::string(FIXTURES_DIR) + "/bin/standin", javaHome / "bin" / "keytool.exe");
         answer("keytool.exe", kCertTwo, 0);  // what -exportcert prints
       },
       [&] {
         EXPECT_NE(calls().find("keytool.exe\t-J-XX:+IgnoreUnrecognizedVMOptions\t-J-XX:TieredStopAtLevel=1\t"
                                "-J-XX:+UseSerialGC\t-exportcert\t-rfc\t-alias\tmykey"),
                   std::string::npos)
             << calls();
         EXPECT_EQ(calls().find("-delete"), std::string::npos) << calls();
       },
       StoreState::othersInPlace},  // another's certificate under our alias, told from nothing of ours
      {"a Firefox file with other bytes", &firefoxStore, [&] { spit(firefoxFile, "pref(\"mine\", true);"); },
       [&] { EXPECT_EQ(slurp(firefoxFile), "pref(\"mine\", true);"); }},
      {"a Drive file with other bytes", &googleDriveStore, [&] { spit(driveFile, kBundle + "more\n"); },
       [&] { EXPECT_EQ(slurp(driveFile), kBundle + "more\n"); }},
      {"NODE_EXTRA_CA_CERTS naming another file", &nodeJsStore, [&] { spit(nodeValue, "C:\\certs\\mine.pem"); },
       [&] { EXPECT_EQ(slurp(nodeValue), "C:\\certs\\mine.pem"); }},
      {"a Thunderbird file with other bytes", &thunderbirdStore,
       [&] { spit(thunderbirdFile, "/* Allows Firefox reading Windows certificates */\n"); },
       [&] { EXPECT_EQ(slurp(thunderbirdFile), "/* Allows Firefox reading Windows certificates */\n"); }},
      {"Drive for desktop's roots file naming another file", &driveDesktopStore,
       [&] { spit(driveDesktopValue, "C:\\certs\\drive.pem"); },
       [&] { EXPECT_EQ(slurp(driveDesktopValue), "C:\\certs\\drive.pem"); }},
      {"REQUESTS_CA_BUNDLE naming another file", &pythonStore,
       [&] {
         spit(drive / "Python311" / "python.exe", "");
         spit(pythonValue, run.caListFile);  // ours, but not the file we set
       },
       [&] { EXPECT_EQ(slurp(pythonValue), run.caListFile); }, StoreState::othersInPlace},
  };
  writeCaFiles();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(c.store->checkTrust(run), c.state);
    EXPECT_EQ(c.store->removeOurs(run), RemoveOutcome::changedSince);
    c.stillThere();
  }
}

// ---- Google Drive for desktop, Thunderbird, Python ---------------------------

// The roots file is set wherever the client is installed, unless it already
// names a file of someone else's that exists.
TEST_F(Stores, DriveForDesktopNamesTheBundleUnlessAnotherFileIsNamed) {
  auto env = toolsEnv();
  ScopedEnv system({{"SystemDrive", drive.string()}});
  const fs::path key = drive / "Registry" / "SOFTWARE" / "Google" / "DriveFS";
  const fs::path programFolder = drive / "Program Files" / "Google" / "Drive File Stream";
  const fs::path theirs = root / "their-roots.pem";
  spit(theirs, kCertTwo);
  const std::string installed = "google drive for desktop install certificate";
  const std::string left = "google drive for desktop: left as it is, names another file";
  enum Installed { kNot, kProgramFolder, kKeyOnly, kX86FolderOnly };
  struct Case {
    const char* name;
    Installed installed;
    std::optional<std::string> value;  // before the run
    std::vector<std::string> log;
    std::optional<std::string> after;  // nothing: no value
  } cases[] = {
      {"not installed", kNot, std::nullopt, {}, std::nullopt},
      {"a 32-bit folder of that name is not the client", kX86FolderOnly, std::nullopt, {}, std::nullopt},
      {"its program folder", kProgramFolder, std::nullopt, {installed}, run.caBundleCurlFile},
      {"its settings key alone", kKeyOnly, std::nullopt, {installed}, run.caBundleCurlFile},
      {"an empty value", kKeyOnly, "", {installed}, run.caBundleCurlFile},
      {"a value naming a file that is gone",
       kProgramFolder,
       (root / "gone.pem").string(),
       {installed},
       run.caBundleCurlFile},
      {"a value naming a file that exists", kProgramFolder, theirs.string(), {left}, theirs.string()},
      {"ours already", kProgramFolder, run.caBundleCurlFile, {installed}, run.caBundleCurlFile},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive);
    fs::create_directories(drive);
    StatusRecord record(nullptr);
    ::Run run(record, drive.string() + "/");
    if (c.installed == kProgramFolder) fs::create_directories(programFolder);
    if (c.installed == kKeyOnly) fs::create_directories(key);
    if (c.installed == kX86FolderOnly)
      fs::create_directories(drive / "Program Files (x86)" / "Google" / "Drive File Stream");
    if (c.value) spit(key / "TrustedRootCertsFile", *c.value);

    const StoreOutcome outcome = driveDesktopStore.install(run);
    EXPECT_EQ(outcome.kind, c.log.empty() ? StoreOutcome::Kind::nothingToDo : StoreOutcome::Kind::done);
    EXPECT_EQ(record.snapshot().Log, c.log);
    if (c.after)
      EXPECT_EQ(slurp(key / "TrustedRootCertsFile"), *c.after);
    else
      EXPECT_FALSE(fs::exists(key));  // nothing made for a client that is not there
    EXPECT_EQ(driveDesktopStore.checkTrust(run), c.installed == kNot || c.installed == kX86FolderOnly
                                                     ? StoreState::absent
                                                 : c.after == run.caBundleCurlFile ? StoreState::trusted
                                                                                   : StoreState::othersInPlace);
  }
  EXPECT_EQ(slurp(theirs), kCertTwo);
}

// A value that cannot be written (here a folder where the value's file goes)
// leaves no line: the store did nothing.
TEST_F(Stores, DriveForDesktopWritesNoLineWhenTheValueCannotBeSet) {
  ScopedEnv system({{"SystemDrive", drive.string()}});
  fs::create_directories(drive / "Registry" / "SOFTWARE" / "Google" / "DriveFS" / "TrustedRootCertsFile" / "x");
  EXPECT_EQ(driveDesktopStore.install(run).kind, StoreOutcome::Kind::stopped);
  EXPECT_TRUE(log().empty());
}

TEST_F(Stores, ThunderbirdGetsFirefoxsPreferenceInItsOwnInstallationsOnly) {
  const fs::path x86 = drive / "Program Files (x86)" / "Mozilla Thunderbird" / "defaults" / "pref";
  const fs::path firefox = drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref";
  fs::create_directories(firefox);
  EXPECT_EQ(thunderbirdStore.install(run).kind, StoreOutcome::Kind::nothingToDo);
  EXPECT_TRUE(log().empty());

  fs::create_directories(x86);
  // An installation without its pref folder counts as absent, and gets none.
  fs::create_directories(drive / "Program Files" / "Mozilla Thunderbird" / "defaults");
  EXPECT_EQ(thunderbirdStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), std::vector<std::string>{"thunderbird install certificate"});
  EXPECT_EQ(slurp(x86 / "kestrune-trust-win-certs.js"),
            "/* Allows Firefox reading Windows certificates */\npref(\"security.enterprise_roots.enabled\", true);");
  EXPECT_FALSE(fs::exists(drive / "Program Files" / "Mozilla Thunderbird" / "defaults" / "pref"));
  EXPECT_TRUE(fs::is_empty(firefox));
  // Firefox's store does not take Thunderbird's file for its own.
  EXPECT_EQ(firefoxStore.checkTrust(run), StoreState::notTrusted);
  EXPECT_EQ(firefoxStore.removeOurs(run), RemoveOutcome::nothingOfOurs);
  EXPECT_TRUE(fs::exists(x86 / "kestrune-trust-win-certs.js"));
}

// Each way a Python is found, and what is not one. Nothing found is run.
TEST_F(Stores, PythonIsFoundByItsFilesAlone) {
  const fs::path tools = root / "tools";
  const fs::path storeAliases = root / "Local" / "Microsoft" / "WindowsApps";
  auto executable = [](const fs::path& p) {
    spit(p, "#!/bin/sh\necho ran >> \"$0.ran\"\n");
    fs::permissions(p, fs::perms::owner_all);
  };
  struct Case {
    const char* name;
    std::function<void()> place;
    bool found;
    std::optional<std::string> systemRoot = std::nullopt;
  } cases[] = {
      {"nothing", [] {}, false},
      {"the py launcher in SystemRoot", [&] { spit(root / "Win" / "py.exe", ""); }, true, (root / "Win").string()},
      {"the py launcher where SystemRoot does not look", [&] { spit(drive / "Windows" / "py.exe", ""); }, false,
       (root / "Win").string()},
      {"the py launcher in the system drive's Windows folder, SystemRoot unset",
       [&] { spit(drive / "Windows" / "py.exe", ""); }, true},
      {"python.exe on PATH", [&] { executable(tools / "python.exe"); }, true},
      {"only the Store's alias on PATH", [&] { executable(storeAliases / "python.exe"); }, false},
      {"Program Files\\Python312", [&] { spit(drive / "Program Files" / "Python312" / "python.exe", ""); }, true},
      {"Program Files (x86)\\Python39-32",
       [&] { spit(drive / "Program Files (x86)" / "Python39-32" / "python.exe", ""); }, true},
      {"C:\\PYTHON310 in capitals", [&] { spit(drive / "PYTHON310" / "python.exe", ""); }, true},
      {"a Python312 folder left without python.exe",
       [&] { spit(drive / "Python312" / "Lib" / "site-packages" / "x.py", ""); }, false},
      {"Python 2", [&] { spit(drive / "Python27" / "python.exe", ""); }, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drive);
    fs::remove_all(tools);
    fs::remove_all(storeAliases);
    fs::remove_all(root / "Win");
    fs::create_directories(drive);
    fs::create_directories(tools);
    fs::create_directories(storeAliases);
    fs::remove(standins / "calls.log");
    ScopedEnv env({{"PATH", std::string(FIXTURES_DIR) + "/bin:" + storeAliases.string() + ":" + tools.string()},
                   {"STANDIN_DIR", standins.string()},
                   {"SystemDrive", drive.string()},
                   {"SystemRoot", c.systemRoot.value_or("")}});
    if (!c.systemRoot) ::unsetenv("SystemRoot");
    c.place();
    StatusRecord record(nullptr);
    // The machine's folders as the stand-in reads them: SystemDrive, and
    // SystemRoot for the Windows folder.
    ::Run run(record, systemFolders());
    EXPECT_EQ(pythonStore.checkTrust(run), c.found ? StoreState::notTrusted : StoreState::absent);
    EXPECT_EQ(pythonStore.install(run).kind, c.found ? StoreOutcome::Kind::done : StoreOutcome::Kind::nothingToDo);
    EXPECT_EQ(record.snapshot().Log,
              c.found ? std::vector<std::string>{"python install certificate"} : std::vector<std::string>{});
    EXPECT_EQ(calls(), c.found ? "setx\tREQUESTS_CA_BUNDLE\t" + run.caBundleCurlFile + "\t/m\n" : "");
    EXPECT_FALSE(fs::exists(tools / "python.exe.ran"));
    EXPECT_FALSE(fs::exists(storeAliases / "python.exe.ran"));
  }
}

// The machine variables naming the bundle: a value naming another file that
// exists is someone's own choice, left as it is, named in the line and told
// apart by the check; one naming a file that is gone, or nothing, is set.
// The tool-independent ones are set with no tool on the machine.
TEST_F(Stores, BundleVariablesLeaveAVariableNamingAnotherFileThatExists) {
  auto env = toolsEnv();
  ScopedEnv system({{"SystemDrive", drive.string()}});
  const fs::path theirs = root / "corporate.pem";
  spit(theirs, kCertTwo);
  struct Variable {
    const Store* store;
    const char* name;
  } variables[] = {{&pythonStore, "REQUESTS_CA_BUNDLE"},
                   {&opensslStore, "SSL_CERT_FILE"},
                   {&awsStore, "AWS_CA_BUNDLE"},
                   {&gcloudStore, "CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE"}};
  struct Case {
    const char* name;
    std::string before;
    bool left;
    StoreState state;  // before the install
  } cases[] = {
      {"another file that exists", theirs.string(), true, StoreState::othersInPlace},
      {"another file that is gone", (root / "gone.pem").string(), false, StoreState::notTrusted},
      {"empty", "", false, StoreState::notTrusted},
      {"ours", run.caBundleCurlFile, false, StoreState::trusted},
  };
  for (const Variable& v : variables)
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      const fs::path value = drive / "Registry" / "Environment" / v.name;
      fs::remove_all(drive);
      if (v.store == &pythonStore) spit(drive / "Program Files" / "Python313" / "python.exe", "");
      spit(value, c.before);
      fs::remove(standins / "calls.log");
      StatusRecord record(nullptr);
      ::Run run(record, drive.string() + "/");
      EXPECT_EQ(v.store->checkTrust(run), c.state);
      EXPECT_EQ(v.store->install(run).kind, StoreOutcome::Kind::done);
      const std::string name(v.store->name);
      EXPECT_EQ(record.snapshot().Log, std::vector<std::string>{c.left ? name + ": left as it is, names another file"
                                                                       : name + " install certificate"});
      EXPECT_EQ(calls().find(std::string("setx\t") + v.name) == std::string::npos, c.left) << calls();
      EXPECT_EQ(slurp(value), c.left ? c.before : run.caBundleCurlFile);
      EXPECT_EQ(v.store->checkTrust(run), c.left ? StoreState::othersInPlace : StoreState::trusted);
      if (c.left) {
        EXPECT_EQ(v.store->removeOurs(run), RemoveOutcome::changedSince);
      }
      EXPECT_EQ(slurp(value), c.left ? c.before : run.caBundleCurlFile);
    }
  EXPECT_EQ(slurp(theirs), kCertTwo);
}

// ---- Firefox and Thunderbird by their enterprise policy ---------------------

// The stand-in's folders of the policy keys and of this program's markers.
struct PolicyKeys {
  fs::path mozilla, application, certificates, value, markers;
};
PolicyKeys policyKeys(const fs::path& drive, const std::string& application) {
  const fs::path mozilla = drive / "Registry" / "SOFTWARE" / "Policies" / "Mozilla";
  return {mozilla, mozilla / application, mozilla / application / "Certificates",
          mozilla / application / "Certificates" / "ImportEnterpriseRoots",
          drive / "Registry" / "SOFTWARE" / "Kestrune" / "CA" / "Policies"};
}
// A REG_DWORD as the stand-in keeps it.
std::string dword(std::uint32_t n) { return {static_cast<char>(n), 0, 0, 0}; }

ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct PolicyStore {
  const Store* store;
  std::string application;
} const kPolicyStores[] = {{&firefoxPolicyStore, "Firefox"}, {&thunderbirdPolicyStore, "Thunderbird"}};

// Set whether or not the application is installed (none is, here); a second
// installation writes nothing; the removal leaves no key behind.
TEST_F(Stores, MozillaPolicyIsSetCheckedAndRemovedWithTheKeysItMade) {
  ScopedEnv system({{"SystemDrive", drive.string()}});
  for (const PolicyStore& p : kPolicyStores) {
    SCOPED_TRACE(p.application);
    const PolicyKeys keys = policyKeys(drive, p.application);
    fs::remove_all(drive);
    fs::create_directories(drive);
    StatusRecord record(nullptr);
    ::Run run(record, drive.string() + "/");
    const std::string name(p.store->name);
    EXPECT_EQ(p.store->checkTrust(run), StoreState::notTrusted);
    EXPECT_EQ(p.store->install(run).kind, StoreOutcome::Kind::done);
    EXPECT_EQ(slurp(keys.value), dword(1));
    EXPECT_EQ(p.store->checkTrust(run), StoreState::trusted);
    const ino_t written = inode(keys.value);
    EXPECT_EQ(p.store->install(run).kind, StoreOutcome::Kind::done);
    EXPECT_EQ(inode(keys.value), written);  // not written again
    EXPECT_EQ(record.snapshot().Log,
              (std::vector<std::string>{name + " install certificate", name + " install certificate"}));
    EXPECT_EQ(p.store->removeOurs(run), RemoveOutcome::removed);
    EXPECT_EQ(p.store->checkTrust(run), StoreState::notTrusted);
    EXPECT_FALSE(fs::exists(keys.mozilla));
    EXPECT_FALSE(fs::exists(drive / "Registry" / "SOFTWARE" / "Kestrune"));
    EXPECT_TRUE(fs::is_directory(drive / "Registry" / "SOFTWARE" / "Policies"));
    EXPECT_EQ(p.store->removeOurs(run), RemoveOutcome::nothingOfOurs);
  }
}

// What the machine's policy holds is the administrator's: left by the
// installation (which says so) and by the removal; the check tells a 1 from
// anything else.
TEST_F(Stores, MozillaPolicyLeavesTheMachinesOwnValue) {
  ScopedEnv system({{"SystemDrive", drive.string()}});
  struct Case {
    const char* name;
    std::string before;
    StoreState state;
  } cases[] = {
      {"an administrator's 0", dword(0), StoreState::othersInPlace},
      {"an administrator's 1", dword(1), StoreState::trusted},
      {"a value of another type", "1", StoreState::othersInPlace},
  };
  for (const PolicyStore& p : kPolicyStores)
    for (const Case& c : cases) {
      SCOPED_TRACE(p.application + ", " + c.name);
      const PolicyKeys keys = policyKeys(drive, p.application);
      fs::remove_all(drive);
      spit(keys.value, c.before);
      StatusRecord record(nullptr);
      ::Run run(record, drive.string() + "/");
      EXPECT_EQ(p.store->install(run).kind, StoreOutcome::Kind::done);
      EXPECT_EQ(record.snapshot().Log,
                std::vector<std::string>{std::string(p.store->name) + ": left as it is, set by the machine's policy"});
      EXPECT_EQ(p.store->checkTrust(run), c.state);
      EXPECT_EQ(p.store->removeOurs(run), RemoveOutcome::nothingOfOurs);
      EXPECT_EQ(slurp(keys.value), c.before);
      EXPECT_FALSE(fs::exists(keys.markers));
    }
}

// The keys go only when this program made them and they hold nothing else;
// a value of ours that an administrator changed since is theirs from then on.
TEST_F(Stores, MozillaPolicyRemovalKeepsWhatOthersHold) {
  ScopedEnv system({{"SystemDrive", drive.string()}});
  const PolicyKeys keys = policyKeys(drive, "Firefox");
  const fs::path telemetry = keys.application / "DisableTelemetry";

  // Other policies written into the keys this program made.
  EXPECT_EQ(firefoxPolicyStore.install(run).kind, StoreOutcome::Kind::done);
  spit(telemetry, dword(1));
  spit(keys.certificates / "Install" / "1", "C:\\corporate.crt");
  EXPECT_EQ(firefoxPolicyStore.removeOurs(run), RemoveOutcome::removed);
  EXPECT_FALSE(fs::exists(keys.value));
  EXPECT_EQ(slurp(telemetry), dword(1));
  EXPECT_EQ(slurp(keys.certificates / "Install" / "1"), "C:\\corporate.crt");
  // Once they are empty, a later removal takes the keys that were ours.
  fs::remove(telemetry);
  fs::remove_all(keys.certificates / "Install");
  EXPECT_EQ(firefoxPolicyStore.removeOurs(run), RemoveOutcome::nothingOfOurs);
  EXPECT_FALSE(fs::exists(keys.mozilla));

  // A key the administrator made, empty, is theirs.
  fs::create_directories(keys.application);
  EXPECT_EQ(firefoxPolicyStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(firefoxPolicyStore.removeOurs(run), RemoveOutcome::removed);
  EXPECT_TRUE(fs::is_directory(keys.application));
  EXPECT_FALSE(fs::exists(keys.certificates));
  fs::remove_all(keys.mozilla);

  // Ours, then set to 0 by an administrator: left, and no longer ours, so a 1
  // they set later is not taken either.
  EXPECT_EQ(firefoxPolicyStore.install(run).kind, StoreOutcome::Kind::done);
  spit(keys.value, dword(0));
  EXPECT_EQ(firefoxPolicyStore.removeOurs(run), RemoveOutcome::changedSince);
  EXPECT_EQ(slurp(keys.value), dword(0));
  spit(keys.value, dword(1));
  EXPECT_EQ(firefoxPolicyStore.removeOurs(run), RemoveOutcome::nothingOfOurs);
  EXPECT_EQ(slurp(keys.value), dword(1));
  fs::remove_all(keys.mozilla);

  // The same when an installation finds our value changed before any removal.
  EXPECT_EQ(firefoxPolicyStore.install(run).kind, StoreOutcome::Kind::done);
  spit(keys.value, dword(0));
  EXPECT_EQ(firefoxPolicyStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log().back(), "firefox policy: left as it is, set by the machine's policy");
  spit(keys.value, dword(1));
  EXPECT_EQ(firefoxPolicyStore.removeOurs(run), RemoveOutcome::nothingOfOurs);
  EXPECT_EQ(slurp(keys.value), dword(1));
}

// Both applications' keys sit under one Mozilla key: whichever removal comes
// last takes it, whichever installation made it.
TEST_F(Stores, MozillaPolicyKeyOfBothApplicationsGoesWithTheLastOfThem) {
  ScopedEnv system({{"SystemDrive", drive.string()}});
  const fs::path mozilla = policyKeys(drive, "Firefox").mozilla;
  for (const bool firefoxFirst : {true, false}) {
    SCOPED_TRACE(firefoxFirst ? "Firefox removed first" : "Thunderbird removed first");
    EXPECT_EQ(firefoxPolicyStore.install(run).kind, StoreOutcome::Kind::done);
    EXPECT_EQ(thunderbirdPolicyStore.install(run).kind, StoreOutcome::Kind::done);
    const Store& first = firefoxFirst ? firefoxPolicyStore : thunderbirdPolicyStore;
    const Store& second = firefoxFirst ? thunderbirdPolicyStore : firefoxPolicyStore;
    EXPECT_EQ(first.removeOurs(run), RemoveOutcome::removed);
    EXPECT_TRUE(fs::is_directory(mozilla));
    EXPECT_EQ(second.removeOurs(run), RemoveOutcome::removed);
    EXPECT_FALSE(fs::exists(mozilla));
    EXPECT_FALSE(fs::exists(drive / "Registry" / "SOFTWARE" / "Kestrune"));
  }
}

// The registry stand-in of the POSIX build: a key is a folder under
// <SystemDrive>/Registry, a value a file in it; no key or value name leads
// out of it.
TEST_F(Stores, TheRegistryStandInKeepsToItsFolder) {
  ScopedEnv system({{"SystemDrive", drive.string()}});
  EXPECT_FALSE(machineRegistryKeyExists("SOFTWARE\\Vendor"));
  ASSERT_TRUE(setMachineRegistryString("SOFTWARE\\Vendor", "File", "C:\\a.pem"));
  EXPECT_EQ(slurp(drive / "Registry" / "SOFTWARE" / "Vendor" / "File"), "C:\\a.pem");
  EXPECT_TRUE(machineRegistryKeyExists("SOFTWARE\\Vendor"));
  EXPECT_EQ(machineRegistryString("SOFTWARE\\Vendor", "File"), "C:\\a.pem");
  EXPECT_EQ(machineRegistryString("SOFTWARE\\Vendor", "Other"), std::nullopt);
  EXPECT_TRUE(removeMachineRegistryString("SOFTWARE\\Vendor", "File"));
  EXPECT_TRUE(removeMachineRegistryString("SOFTWARE\\Vendor", "File"));  // not there: nothing to do
  EXPECT_EQ(machineRegistryString("SOFTWARE\\Vendor", "File"), std::nullopt);
  EXPECT_TRUE(machineRegistryKeyExists("SOFTWARE\\Vendor"));  // the key stays

  spit(root / "outside", "not the registry's");
  struct Case {
    std::string key, value;
  } outside[] = {
      {"..\\..", "outside"},
      {"SOFTWARE\\..\\..\\..", "outside"},
      {"SOFTWARE/../..", "outside"},
      {"SOFTWARE", "../../outside"},
      {"SOFTWARE", ".."},
      {"SOFTWARE\\\\Vendor", "File"},
      {"", "File"},
  };
  for (auto& c : outside) {
    SCOPED_TRACE(c.key + " / " + c.value);
    EXPECT_EQ(machineRegistryString(c.key, c.value), std::nullopt);
    EXPECT_FALSE(setMachineRegistryString(c.key, c.value, "x"));
    EXPECT_FALSE(removeMachineRegistryString(c.key, c.value));
    EXPECT_FALSE(setMachineRegistryDword(c.key, c.value, 1));
    EXPECT_FALSE(machineRegistryValueExists(c.key, c.value));
  }
  EXPECT_EQ(slurp(root / "outside"), "not the registry's");
  EXPECT_FALSE(machineRegistryKeyExists(".."));
  for (const char* key : {"..", "SOFTWARE\\..\\..", ""}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(createMachineRegistryKey(key));
    EXPECT_FALSE(removeEmptyMachineRegistryKey(key));
  }
  EXPECT_TRUE(fs::exists(root / "outside"));
}

}  // namespace

// ---- git and Composer: what they are started for ------------------------------

// Stand-ins of git and Composer in a folder of the test's own: each call is
// logged with the terminal size its environment gives (COLUMNS, LINES), the
// value they would hold is kept in <tool>.value, and Composer's also in
// $COMPOSER_HOME/config.json as Composer keeps it. An unset fails (and
// changes nothing) while unset-fails exists.
class UserTools : public Stores {
 protected:
  UserTools() {
    fs::create_directories(tools);
    fs::create_directories(composerHome);
    const std::string script =
        "#!/bin/sh\n"
        "PATH=/usr/bin:/bin\n"
        "tool=$(basename \"$0\")\n"
        "printf '%s\\t%s %s\\t%s\\n' \"$tool\" \"${COLUMNS-unset}\" \"${LINES-unset}\" \"$*\" >>'" +
        (root / "tool-calls.log").string() +
        "'\n"
        "value='" +
        root.string() +
        "'/$tool.value\n"
        "case \"$*\" in\n"
        "*--unset*) [ -f '" +
        (root / "unset-fails").string() +
        "' ] && exit 4\n"
        "  rm -f \"$value\"; [ $tool = composer ] && printf '{\"config\": {}}' "
        ">\"$COMPOSER_HOME/config.json\"; exit 0 ;;\n"
        "*--get* | 'config --global cafile') [ -f \"$value\" ] || exit 1; cat \"$value\" ;;\n"
        "'config --global '*) printf '%s\\n' \"$4\" >\"$value\"\n"
        "  [ $tool = composer ] && printf '{\"config\": {\"cafile\": \"%s\"}}' \"$4\" "
        ">\"$COMPOSER_HOME/config.json\"; exit 0 ;;\n"
        "esac\n";
    for (const char* tool : {"git", "composer"}) {
      spit(tools / tool, script);
      fs::permissions(tools / tool, fs::perms::owner_all);
    }
  }
  ScopedEnv userToolsEnv() const {
    return ScopedEnv({{"PATH", tools.string() + ":" + std::string(FIXTURES_DIR) + "/bin"},
                      {"HOME", root.string()},
                      {"COMPOSER_HOME", composerHome.string()}});
  }
  // The calls since the last time, each "tool<TAB>COLUMNS LINES<TAB>args".
  std::vector<std::string> takeCalls() const {
    std::istringstream in(slurp(root / "tool-calls.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(root / "tool-calls.log");
    return out;
  }

  const fs::path tools = root / "tools";
  const fs::path composerHome = root / "composer-home";
};

// One start per installation, none or one per check, and one or two per
// removal; never a "--version" first, never a second read after the unset.
// Composer's value is read from its config.json, and Composer is always told
// the terminal's size.
TEST_F(UserTools, EachStepStartsTheToolOnlyForItsOwnCommand) {
  auto env = toolsEnv();
  auto more = userToolsEnv();
  writeCaFiles();
  const std::string ours = run.caBundleCurlFile;
  struct Case {
    const Store* store;
    std::vector<std::string> install, check, remove;
  } cases[] = {
      {&gitStore,
       {"git\tunset unset\tconfig --global http.sslCAInfo " + ours},
       {"git\tunset unset\tconfig --global --get http.sslCAInfo"},
       {"git\tunset unset\tconfig --global --get http.sslCAInfo",
        "git\tunset unset\tconfig --global --unset http.sslCAInfo"}},
      {&composerStore,
       {"composer\t80 24\tconfig --global cafile " + ours},
       {},
       {"composer\t80 24\tconfig --global --unset cafile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store->name);
    EXPECT_EQ(c.store->install(run).kind, StoreOutcome::Kind::done);
    EXPECT_EQ(takeCalls(), c.install);
    EXPECT_EQ(c.store->checkTrust(run), StoreState::trusted);
    EXPECT_EQ(takeCalls(), c.check);
    EXPECT_EQ(c.store->removeOurs(run), RemoveOutcome::removed);
    EXPECT_EQ(takeCalls(), c.remove);
    EXPECT_EQ(c.store->checkTrust(run), StoreState::notTrusted);
    EXPECT_EQ(takeCalls(), c.check);
  }
  EXPECT_EQ(log(), (std::vector<std::string>{"git install certificate", "composer install certificate"}));
}

// Without the second read, the unset's own exit is what tells a removal
// that did not happen: it is reported as failed, and the setting stays ours.
TEST_F(UserTools, AnUnsetThatFailsIsAFailedRemoval) {
  auto env = toolsEnv();
  auto more = userToolsEnv();
  writeCaFiles();
  for (const Store* store : {&gitStore, &composerStore}) {
    SCOPED_TRACE(store->name);
    fs::remove(root / "unset-fails");
    ASSERT_EQ(store->install(run).kind, StoreOutcome::Kind::done);
    spit(root / "unset-fails", "");
    EXPECT_EQ(store->removeOurs(run), RemoveOutcome::failed);
    EXPECT_EQ(store->checkTrust(run), StoreState::trusted);
    fs::remove(root / "unset-fails");
    EXPECT_EQ(store->removeOurs(run), RemoveOutcome::removed);
    EXPECT_EQ(store->checkTrust(run), StoreState::notTrusted);
  }
}

// Composer's global cafile, read from its config.json where Composer keeps
// it; when that file cannot be found or parsed, Composer itself is asked
// (here it holds nothing, so the store does not trust the CA).
TEST_F(UserTools, ComposersCafileIsReadFromItsGlobalConfig) {
  auto env = toolsEnv();
  auto more = userToolsEnv();
  const std::string ours = run.caBundleCurlFile;
  const std::string asked = "composer\t80 24\tconfig --global cafile";
  const std::string mine = (root / "mine.pem").string();  // someone's own roots
  spit(mine, "roots");
  const auto withCafile = [](const std::string& file) { return nlohmann::json{{"config", {{"cafile", file}}}}.dump(); };
  enum Home { kComposerHome, kXdg, kDotComposer };
  struct Case {
    const char* name;
    Home home;                        // where the file is, and where Composer's home is told to be
    std::optional<std::string> file;  // its text; nothing: no file
    std::optional<std::string> read;  // readComposerCafile's answer
    StoreState state;
  } cases[] = {
      {"no file", kComposerHome, std::nullopt, std::nullopt, StoreState::notTrusted},
      {"not JSON", kComposerHome, "{\"config\": {\"cafile\": ", std::nullopt, StoreState::notTrusted},
      {"no object", kComposerHome, "[]", std::nullopt, StoreState::notTrusted},
      {"a cafile that is no text", kComposerHome, "{\"config\": {\"cafile\": 3}}", std::nullopt,
       StoreState::notTrusted},
      {"no config", kComposerHome, "{}", "", StoreState::notTrusted},
      {"no cafile", kComposerHome, "{\"config\": {\"process-timeout\": 30}}", "", StoreState::notTrusted},
      {"our cafile", kComposerHome, withCafile(ours), ours, StoreState::trusted},
      {"another cafile, a file that is gone", kComposerHome, withCafile(mine + ".gone"), mine + ".gone",
       StoreState::notTrusted},
      {"another cafile, a file that exists", kComposerHome, withCafile(mine), mine, StoreState::othersInPlace},
      {"COMPOSER_HOME unset: the XDG folder", kXdg, withCafile(ours), ours, StoreState::trusted},
      {"COMPOSER_HOME unset: ~/.composer", kDotComposer, withCafile(ours), ours, StoreState::trusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {composerHome, root / ".config", root / ".composer"}) fs::remove_all(folder);
    const fs::path folder = c.home == kComposerHome ? composerHome
                            : c.home == kXdg        ? root / ".config" / "composer"
                                                    : root / ".composer";
    fs::create_directories(folder);
    if (c.file) spit(folder / "config.json", *c.file);
    std::optional<ScopedEnv> unset;
    if (c.home != kComposerHome) unset.emplace(std::map<std::string, std::string>{{"COMPOSER_HOME", ""}});
    ScopedEnv xdg({{"XDG_CONFIG_HOME", (root / ".config").string()}});
    EXPECT_EQ(readComposerCafile(run.desktopUser), c.read);
    EXPECT_EQ(composerStore.checkTrust(run), c.state);
    EXPECT_EQ(takeCalls(), c.read ? std::vector<std::string>{} : std::vector<std::string>{asked});
  }
}

// Where Composer keeps its global config.json, by its own rules.
TEST(ComposerGlobalConfig, IsFoundAsComposerFindsItsHome) {
  struct Case {
    const char* name;
    bool windows;
    std::map<std::string, std::string> variables;
    std::vector<std::string> folders;  // those that exist
    std::string file;
  } cases[] = {
      {"COMPOSER_HOME first",
       false,
       {{"COMPOSER_HOME", "/c/home"}, {"HOME", "/h"}},
       {"/h/.composer"},
       "/c/home/config.json"},
      {"COMPOSER_HOME on Windows", true, {{"COMPOSER_HOME", "D:\\c"}, {"APPDATA", "C:\\A"}}, {}, "D:\\c\\config.json"},
      {"APPDATA on Windows",
       true,
       {{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}},
       {},
       "C:\\Users\\u\\AppData\\Roaming\\Composer\\config.json"},
      {"no APPDATA", true, {{"HOME", "/h"}}, {}, ""},
      {"no HOME", false, {}, {"/etc/xdg"}, ""},
      {"no XDG layout", false, {{"HOME", "/h"}}, {}, "/h/.composer/config.json"},
      {"XDG layout, neither folder yet", false, {{"HOME", "/h"}}, {"/etc/xdg"}, "/h/.config/composer/config.json"},
      {"XDG_CONFIG_HOME", false, {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}}, {}, "/x/composer/config.json"},
      {"an XDG variable alone",
       false,
       {{"HOME", "/h"}, {"XDG_RUNTIME_DIR", "/run/user/1"}},
       {},
       "/h/.config/composer/config.json"},
      {"~/.composer when only it exists",
       false,
       {{"HOME", "/h"}},
       {"/etc/xdg", "/h/.composer"},
       "/h/.composer/config.json"},
      {"the XDG folder when both exist",
       false,
       {{"HOME", "/h"}},
       {"/etc/xdg", "/h/.composer", "/h/.config/composer"},
       "/h/.config/composer/config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto variable = [&](const char* name) {
      auto it = c.variables.find(name);
      return it == c.variables.end() ? std::string() : it->second;
    };
    const auto isFolder = [&](const std::string& folder) {
      return std::find(c.folders.begin(), c.folders.end(), folder) != c.folders.end();
    };
    EXPECT_EQ(composerGlobalConfigFile(variable, c.windows, isFolder), c.file);
  }
}
