// Single stores and the sequence, run in-process against a run of the test's
// own: a sandbox folder as the system drive, a status record that prints
// nothing, Windows' tools as the stand-ins of tests/fixtures/bin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "installer/install.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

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
  void answer(const std::string& tool, const std::string& output, int exitCode) const {
    spit(standins / (tool + ".out"), output);
    spit(standins / (tool + ".rc"), std::to_string(exitCode));
  }
  std::vector<std::string> log() const { return record.snapshot().Log; }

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

TEST(InstallationSequence, RunsTheStoresInTheirOrder) {
  std::vector<std::string_view> names;
  for (const Store* store : installationSequence()) names.push_back(store->name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"ca files", "windows", "firefox", "nodejs", "git", "composer", "java",
                                                  "google drive"}));
}

// ---- single stores ----------------------------------------------------------

TEST_F(Stores, FirefoxGetsThePreferenceInEachInstallation) {
  const std::string preference =
      "/* Allows Firefox reading Windows certificates */\npref(\"security.enterprise_roots.enabled\", true);";
  EXPECT_EQ(firefoxStore.run(run).kind, StoreOutcome::Kind::nothingToDo);
  EXPECT_TRUE(log().empty());

  for (const char* programFiles : {"Program Files (x86)", "Program Files"})
    fs::create_directories(drive / programFiles / "Mozilla Firefox" / "defaults" / "pref");
  EXPECT_EQ(firefoxStore.run(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), (std::vector<std::string>{"firefox install certificate", "firefox install certificate"}));
  for (const char* programFiles : {"Program Files (x86)", "Program Files"})
    EXPECT_EQ(slurp(drive / programFiles / "Mozilla Firefox" / "defaults" / "pref" / "kestrune-trust-win-certs.js"),
              preference);
}

TEST_F(Stores, TheWindowsRootStoreEndsTheRunWhenCertutilFails) {
  auto env = toolsEnv();
  answer("certutil", "CertUtil: -addstore command FAILED", 5);
  StoreOutcome refused = windowsRootStore.run(run);
  EXPECT_EQ(refused.kind, StoreOutcome::Kind::endsRun);
  EXPECT_STREQ(refused.error, kErrorInstall);
  EXPECT_TRUE(log().empty());

  answer("certutil", "CertUtil: -addstore command completed successfully.", 0);
  EXPECT_EQ(windowsRootStore.run(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), std::vector<std::string>{"windows install certificate"});
  EXPECT_EQ(slurp(standins / "calls.log"),
            "certutil\t-addstore\tRoot\t" + run.caLastFile + "\ncertutil\t-addstore\tRoot\t" + run.caLastFile + "\n");
}

TEST_F(Stores, AJavaStoreThatHasTheCertificateAlreadyCountsAsDone) {
  auto env = toolsEnv();
  EXPECT_EQ(javaStore.run(run).kind, StoreOutcome::Kind::nothingToDo);

  fs::path home = drive / "Program Files" / "Java" / "jdk-21";
  spit(home / "lib" / "security" / "cacerts", "store");
  fs::create_directories(home / "bin");
  fs::create_symlink(std::string(FIXTURES_DIR) + "/bin/standin", home / "bin" / "keytool.exe");
  answer("keytool.exe", "keytool error: java.lang.Exception: Certificate not imported, alias <mykey> already exists",
         1);
  EXPECT_EQ(javaStore.run(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), std::vector<std::string>{"java install certificate " + (home / "lib/security/cacerts").string()});

  answer("keytool.exe", "keytool error: java.io.IOException: Keystore was tampered with", 1);
  EXPECT_EQ(javaStore.run(run).kind, StoreOutcome::Kind::nothingToDo);
}

TEST_F(Stores, GoogleDriveStopsSilentlyAtAProfileThatCannotBeWritten) {
  auto env = toolsEnv();
  run.curlBundle = "bundle\n";
  fs::path drive = root / "Local" / "Google" / "Drive";
  fs::create_directories(drive / "A-first");
  fs::create_directories(drive / "B-broken" / "cacerts");  // a folder where the file goes
  fs::create_directories(drive / "C-last");
  EXPECT_EQ(googleDriveStore.run(run).kind, StoreOutcome::Kind::stopped);
  EXPECT_EQ(log(), std::vector<std::string>{"google drive, profile A-first"});
  EXPECT_EQ(slurp(drive / "A-first" / "cacerts"), "bundle\n");
  EXPECT_FALSE(fs::exists(drive / "C-last" / "cacerts"));
}

TEST_F(Stores, GitIsConfiguredOnlyWhereItRuns) {
  {
    auto env = toolsEnv();  // no git on PATH
    EXPECT_EQ(gitStore.run(run).kind, StoreOutcome::Kind::nothingToDo);
  }
  ScopedEnv env(
      {{"HOME", root.string()}, {"XDG_CONFIG_HOME", (root / ".config").string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  EXPECT_EQ(gitStore.run(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), std::vector<std::string>{"git install certificate"});
  EXPECT_NE(slurp(root / ".gitconfig").find("sslCAInfo = " + run.caBundleCurlFile), std::string::npos)
      << slurp(root / ".gitconfig");
}

}  // namespace
