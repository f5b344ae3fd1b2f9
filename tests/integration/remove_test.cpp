// The removal and the checks against a machine that a real program run set
// up: the sandbox with real git, Composer and keytool, stand-ins of Windows'
// own tools (the root store and the registry kept by them). The program has no
// removal to ask for yet, so the checks and the removal run in this process,
// with the sandbox's environment, through the same orchestrators.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "installer/install.hpp"
#include "installer/scheduled_tasks.hpp"
#include "installer/status.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_sandbox::slurp;
using testing_sandbox::spit;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
const std::string kCertTwo = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");
// ca-one.pem's SHA-1 fingerprint, as openssl x509 -fingerprint -sha1 prints it.
const std::string kThumbprintOne = "E15215A1299EA05C034E8FEA7ED1016872E27A08";

// This process gets the sandbox's environment for the life of the object.
class SandboxEnv {
 public:
  explicit SandboxEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (auto& [name, value] : values) {
      const char* old = ::getenv(name.c_str());
      m_saved.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
    }
  }
  ~SandboxEnv() {
    for (auto& [name, old] : m_saved)
      old ? (void)::setenv(name.c_str(), old->c_str(), 1) : (void)::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

class Remove : public ::testing::Test {
 public:
  testing_sandbox::Sandbox box;
  testing_service::StandInService service;

  fs::path caDir() const { return box.drive / "ProgramData" / "Kestrune" / "CA"; }
  fs::path firefoxPrefs() const { return box.drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref"; }
  fs::path javaStore() const {
    return box.drive / "Program Files" / "Java" / "jdk-test" / "lib" / "security" / "cacerts";
  }
  fs::path trustFile() const { return box.localAppData / "Google" / "Drive" / "user_default" / "cacerts"; }

  json install() {
    testing_program::RunningProgram p(box.env(service.host()));
    json info = testing_wizard::runInstallation(p.port);
    p.process.drainOutput();
    return info;
  }

  // A tool's whole output, run with the sandbox's environment.
  std::string output(const std::string& tool, const std::vector<std::string>& args) {
    testing_program::Process p(tool, args, box.env(service.host()));
    std::string out = p.drainOutput();
    EXPECT_TRUE(p.wait(std::chrono::seconds(120)).has_value()) << tool;
    return out + p.drainOutput();
  }

  std::vector<std::string> deletedFromTheRootStore() const {
    std::vector<std::string> out;
    for (auto& call : box.calls())
      if (call.size() == 4 && call[0] == "certutil" && call[1] == "-delstore") out.push_back(call[3]);
    return out;
  }
};

TEST_F(Remove, InstallCheckRemoveCheckAndInstallAgain) {
  spit(box.root / "served.crt", kCertOne);
  service.configure(json{{"cert", {{"bodyFile", (box.root / "served.crt").string()}}}}.dump());
  box.addTool("git", "/usr/bin/git");
  box.addTool("composer", "/usr/bin/composer");
  box.addTool("php", "/usr/bin/php");
  fs::create_directories(firefoxPrefs());
  spit(firefoxPrefs() / "channel-prefs.js", "pref(\"app.update.channel\", \"release\");");
  fs::path javaHome = javaStore().parent_path().parent_path().parent_path();
  fs::create_directories(javaHome / "bin");
  fs::create_directories(javaStore().parent_path());
  fs::create_symlink("/usr/bin/keytool", javaHome / "bin" / "keytool.exe");
  // An entry that was there before the installation.
  output("/usr/bin/keytool", {"-importcert", "-noprompt", "-alias", "seed", "-storepass", "changeit", "-file",
                              std::string(FIXTURES_DIR) + "/certs/ca-two.pem", "-keystore", javaStore().string()});
  spit(box.drive / "ProgramData" / "other-vendor.txt", "not ours");
  spit(box.localAppData / "Google" / "Drive" / "user_default" / "settings.db", "the client's");
  box.addDriveForDesktop();
  const fs::path thunderbirdPrefs = box.addThunderbird();
  spit(thunderbirdPrefs / "local-settings.js", "pref(\"mail.check\", true);");
  box.addPythonOnPath();

  ASSERT_EQ(install().at("error"), "");
  // The stand-in's Task Scheduler holds both tasks, each starting its copy.
  const fs::path tasks = box.drive / "Tasks" / "Kestrune";
  const fs::path program = box.drive / "Program Files (x86)" / "Kestrune";
  EXPECT_EQ(testing_sandbox::namesIn(tasks),
            (std::vector<std::string>{"Kestrune CA repair.xml", "Kestrune CA user repair.xml"}));
  const auto machineTask = summarizeTask(slurp(tasks / "Kestrune CA repair.xml"));
  const auto userTask = summarizeTask(slurp(tasks / "Kestrune CA user repair.xml"));
  ASSERT_TRUE(machineTask && userTask);
  EXPECT_EQ(machineTask->command + " " + machineTask->arguments,
            (program / "Ardentix.exe").string() + " /repair /quiet");
  EXPECT_EQ(machineTask->userId, "S-1-5-18");
  EXPECT_EQ(userTask->command + " " + userTask->arguments, (program / "ArdentixUser.exe").string() + " /repair");
  EXPECT_EQ(userTask->groupId, "S-1-5-32-545");

  SandboxEnv env(box.env(service.host()));
  const auto sequence = removalSequence();
  std::vector<StoreState> allTrusted(sequence.size(), StoreState::trusted);
  std::vector<StoreState> noneTrusted(sequence.size(), StoreState::notTrusted);
  // No WSL in the sandbox.
  for (std::size_t i = 0; i < sequence.size(); ++i)
    if (sequence[i]->name == "wsl") allTrusted[i] = noneTrusted[i] = StoreState::absent;
  {
    StatusRecord record(nullptr);
    ::Run run(record, box.drive.string() + "/");
    EXPECT_EQ(checkStores(run, sequence), allTrusted) << testing::PrintToString(record.snapshot().Log);
  }
  {
    StatusRecord record(nullptr);
    ::Run run(record, box.drive.string() + "/");
    EXPECT_TRUE(removeStores(run, sequence).empty());
    EXPECT_EQ(record.snapshot().Log,
              (std::vector<std::string>{
                  "windows remove certificate", "firefox remove certificate", "nodejs remove certificate",
                  "git remove certificate", "composer remove certificate", "java remove certificate",
                  "google drive remove certificate", "google drive for desktop remove certificate",
                  "thunderbird remove certificate", "python remove certificate", "openssl remove certificate",
                  "aws remove certificate", "gcloud remove certificate", "firefox policy remove certificate",
                  "thunderbird policy remove certificate", "wsl: nothing of ours",
                  "scheduled repair remove certificate", "ca files remove certificate", "program remove certificate"}));
    EXPECT_EQ(checkStores(run, sequence), noneTrusted) << testing::PrintToString(record.snapshot().Log);
  }

  EXPECT_EQ(deletedFromTheRootStore(), std::vector<std::string>{kThumbprintOne});
  EXPECT_FALSE(fs::exists(box.drive / "Registry" / "Environment" / "NODE_EXTRA_CA_CERTS"));
  EXPECT_EQ(output("/usr/bin/git", {"config", "--global", "--get-all", "http.sslCAInfo"}), "");
  EXPECT_FALSE(json::parse(slurp(box.home / ".composer" / "config.json")).at("config").contains("cafile"));
  std::string listing =
      output("/usr/bin/keytool", {"-list", "-storepass", "changeit", "-keystore", javaStore().string()});
  EXPECT_EQ(listing.find("mykey"), std::string::npos) << listing;
  EXPECT_NE(listing.find("seed"), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(firefoxPrefs() / "kestrune-trust-win-certs.js"));
  EXPECT_FALSE(fs::exists(trustFile()));
  EXPECT_EQ(box.registryValue("SOFTWARE/Google/DriveFS", "TrustedRootCertsFile"), std::nullopt);
  EXPECT_FALSE(fs::exists(thunderbirdPrefs / "kestrune-trust-win-certs.js"));
  EXPECT_EQ(box.machineVariable("REQUESTS_CA_BUNDLE"), std::nullopt);
  // The policy keys the installation made, and its markers of them.
  EXPECT_FALSE(fs::exists(box.registryKey("SOFTWARE/Policies/Mozilla")));
  EXPECT_FALSE(fs::exists(box.registryKey("SOFTWARE/Kestrune")));
  EXPECT_FALSE(fs::exists(tasks));
  // The program's log (the installation's) is left there, and the CA folder
  // with the records of what the removal took back, for the other users'
  // sign-ins (this program carries no public roots, so the bundle goes).
  EXPECT_EQ(testing_sandbox::namesIn(box.drive / "ProgramData" / "Kestrune"), (std::vector<std::string>{"CA", "logs"}));
  EXPECT_EQ(testing_sandbox::namesIn(box.drive / "ProgramData" / "Kestrune" / "CA"),
            (std::vector<std::string>{"kestrune-ca-bundle-removed.crt", "kestrune-ca-removed.crt"}));
  // The record holds the removed certificate, once.
  const std::string removed = slurp(box.drive / "ProgramData" / "Kestrune" / "CA" / "kestrune-ca-removed.crt");
  EXPECT_NE(removed.find(kCertOne), std::string::npos) << removed;
  EXPECT_EQ(removed.find("BEGIN CERTIFICATE"), removed.rfind("BEGIN CERTIFICATE")) << removed;
  // What we did not write stays.
  EXPECT_EQ(slurp(firefoxPrefs() / "channel-prefs.js"), "pref(\"app.update.channel\", \"release\");");
  EXPECT_EQ(slurp(box.drive / "ProgramData" / "other-vendor.txt"), "not ours");
  EXPECT_EQ(slurp(box.localAppData / "Google" / "Drive" / "user_default" / "settings.db"), "the client's");
  EXPECT_EQ(slurp(thunderbirdPrefs / "local-settings.js"), "pref(\"mail.check\", true);");

  // The machine takes a new installation as before.
  ASSERT_EQ(install().at("error"), "");
  StatusRecord record(nullptr);
  ::Run run(record, box.drive.string() + "/");
  EXPECT_EQ(checkStores(run, sequence), allTrusted) << testing::PrintToString(record.snapshot().Log);
}

// The removal and the check through CA folders that are not ours: missing,
// a link to a folder holding a list of chosen certificates, or another uid's
// folder holding such a list. Nothing of ours: no certificate is deleted from
// the root store, no file is deleted, the CA files count as not trusted.
TEST_F(Remove, CaFoldersThatAreNotOursHoldNothingOfOurs) {
  constexpr unsigned kNobody = 65534;
  const fs::path chosen = box.root / "chosen";
  auto plantList = [&](const fs::path& folder) {
    spit(folder / "kestrune-ca-list.crt", "\n" + kCertOne + "\n");
    spit(folder / "kestrune-ca-last.crt", kCertOne);
    spit(folder / "kestrune-ca-bundle-curl.crt", kCertOne);
  };
  struct Case {
    const char* name;
    std::function<void()> plant;
    fs::path holding;  // where the chosen list lies, which must stay
  } cases[] = {
      {"missing", [] {}, {}},
      {"a link to a folder elsewhere",
       [&] {
         plantList(chosen);
         fs::create_directories(caDir().parent_path());
         fs::create_directory_symlink(chosen, caDir());
       },
       chosen},
      {"Kestrune a link to a folder elsewhere",
       [&] {
         plantList(chosen / "CA");
         fs::create_directory_symlink(chosen, caDir().parent_path());
       },
       chosen / "CA"},
      {"another uid's folder",
       [&] {
         plantList(caDir());
         for (const fs::path& p : {caDir(), caDir() / "kestrune-ca-list.crt", caDir() / "kestrune-ca-last.crt",
                                   caDir() / "kestrune-ca-bundle-curl.crt"})
           ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;
       },
       caDir()},
  };
  SandboxEnv env(box.env(service.host()));
  const auto sequence = removalSequence();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_sandbox::removeTree(box.drive / "ProgramData");
    testing_sandbox::removeTree(chosen);
    fs::remove(box.standins / "calls.log");
    fs::create_directories(box.drive / "ProgramData");
    c.plant();
    StatusRecord record(nullptr);
    ::Run run(record, box.drive.string() + "/");
    const std::vector<StoreState> states = checkStores(run, sequence);
    EXPECT_EQ(states.front(), StoreState::notTrusted);  // the root store
    EXPECT_EQ(states.back(), StoreState::notTrusted);   // the CA files
    EXPECT_TRUE(removeStores(run, sequence).empty());
    const auto log = record.snapshot().Log;
    EXPECT_NE(std::find(log.begin(), log.end(), "windows: nothing of ours"), log.end()) << testing::PrintToString(log);
    EXPECT_NE(std::find(log.begin(), log.end(), "ca files: nothing of ours"), log.end()) << testing::PrintToString(log);
    EXPECT_EQ(deletedFromTheRootStore(), std::vector<std::string>{});
    for (auto& call : box.calls()) EXPECT_NE(call.size() > 1 ? call[1] : "", "-delstore");
    if (!c.holding.empty()) {
      EXPECT_EQ(slurp(c.holding / "kestrune-ca-list.crt"), "\n" + kCertOne + "\n");
      EXPECT_EQ(slurp(c.holding / "kestrune-ca-last.crt"), kCertOne);
      EXPECT_EQ(slurp(c.holding / "kestrune-ca-bundle-curl.crt"), kCertOne);
    }
  }
}

}  // namespace
