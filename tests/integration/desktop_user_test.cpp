// The per-user stores of the real program, run as root the way the elevated
// program runs, for a desktop user who is another account: the one who
// started it through sudo (SUDO_UID), made by the test. Their git and
// Composer settings, their Java runtime and their Google Drive profile get
// the CA in their own home, written by processes running as them; root's own
// settings are left alone; the check reports their stores, and the removal
// cleans them.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/command_line.hpp"
#include "installer/exit_codes.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"

namespace {

using testing_program::Process;
using testing_sandbox::slurp;
using testing_sandbox::spit;
namespace fs = std::filesystem;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");

// Runs a command to its end; its exit status.
int runTool(const std::string& path, const std::vector<std::string>& args) {
  Process p(path, args);
  return p.wait(std::chrono::seconds(60)).value_or(-1);
}

// An unprivileged account of the test's own, with its home at `home`, for
// the time of the object. useradd and userdel lock the account files, and
// tests run side by side: a busy lock is tried again.
class TestAccount {
 public:
  explicit TestAccount(const fs::path& home) : m_home(home) {
    std::random_device random;
    m_name = "ardx" + std::to_string(::getpid()) + "x" + std::to_string(random() % 100000);
    for (int attempt = 0; attempt < 20 && !exists(); ++attempt) {
      (void)runTool("/usr/sbin/useradd",
                    {"--no-create-home", "--home-dir", home.string(), "--shell", "/bin/sh", "--user-group", m_name});
      if (!exists()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!exists()) throw std::runtime_error("useradd " + m_name + " failed");
    passwd* entry = ::getpwnam(m_name.c_str());
    m_uid = entry->pw_uid;
    m_gid = entry->pw_gid;
    fs::create_directories(home);
    if (::chown(home.c_str(), m_uid, m_gid) != 0) throw std::runtime_error("chown " + home.string());
  }
  ~TestAccount() {
    for (int attempt = 0; attempt < 20 && exists(); ++attempt) {
      (void)runTool("/usr/sbin/userdel", {m_name});
      if (exists()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  uid_t uid() const { return m_uid; }
  const fs::path& home() const { return m_home; }

 private:
  bool exists() const { return ::getpwnam(m_name.c_str()) != nullptr; }
  std::string m_name;
  fs::path m_home;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
};

uid_t ownerOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// A program that leaves the uid it ran as and its arguments in `trace`
// (appended, one line a run) and does what `body` says (with full paths: the
// sandbox's PATH holds no system folder).
void decoy(const fs::path& path, const fs::path& trace, const std::string& body = "") {
  fs::create_directories(path.parent_path());
  spit(path, "#!/bin/sh\nprintf '%s %s\\n' \"$(/usr/bin/id -u)\" \"$*\" >>'" + trace.string() + "'\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// What keytool gets before its command, to start its JVM quickly; a keytool
// decoy's body takes it off (and fails without it) before it reads its
// command's arguments.
const std::string kQuickJvm = "-J-XX:+IgnoreUnrecognizedVMOptions -J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC";
const std::string kTakesQuickJvm = "[ \"$1 $2 $3\" = '" + kQuickJvm + "' ] || exit 9; shift 3\n";

class DesktopUserRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, as the elevated program runs, to make a second account";
    if (!fs::exists("/usr/sbin/useradd")) GTEST_SKIP() << "/usr/sbin/useradd is missing";
    // The account reaches its home, the CA files and the tools through the
    // sandbox, as a standard user reaches ProgramData and Program Files.
    fs::permissions(box.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // The stand-ins log every call there, whoever runs them.
    fs::permissions(box.standins, fs::perms::all);
    account = std::make_unique<TestAccount>(box.root / "users" / "desk");
    service.configure(R"({"cert": {"body": )" + nlohmann::json(kCertOne).dump() + "}}");
  }

  // A silent run of the real program with the account as its sudo user; its
  // exit status.
  int quiet(const std::vector<std::string>& args, bool asSudo = true) {
    return quietAs(args, asSudo ? std::optional(std::to_string(account->uid())) : std::nullopt);
  }
  // The same with `sudoUid` as SUDO_UID (none: root's own run).
  int quietAs(const std::vector<std::string>& args, const std::optional<std::string>& sudoUid) {
    auto env = box.env(service.host());
    if (sudoUid) env["SUDO_UID"] = *sudoUid;
    if (!pathFirst.empty()) env["PATH"] = pathFirst + ":" + env["PATH"].value_or("");
    Process p(testing_program::programPath(), args, env);
    auto status = p.wait(std::chrono::seconds(180));
    EXPECT_TRUE(status) << "the program did not end";
    return status.value_or(-1);
  }

  std::string log() const { return slurp(box.drive / "ProgramData" / "Kestrune" / "logs" / "ardentix.log"); }
  fs::path bundle() const { return box.drive / "ProgramData" / "Kestrune" / "CA" / "kestrune-ca-bundle-curl.crt"; }
  fs::path lastFile() const { return box.drive / "ProgramData" / "Kestrune" / "CA" / "kestrune-ca-last.crt"; }
  fs::path userLocal() const { return account->home() / "AppData" / "Local"; }

  // Runs `program` with `args` as the account, in the environment a sign-in
  // gives it (its home, its LOCALAPPDATA, the machine's folders and tools):
  // its exit status.
  int asUser(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> line{"-u",
                                  ::getpwuid(account->uid())->pw_name,
                                  "--",
                                  "/usr/bin/env",
                                  "-i",
                                  "HOME=" + account->home().string(),
                                  "LOCALAPPDATA=" + userLocal().string(),
                                  "SystemDrive=" + box.drive.string(),
                                  "PATH=" + (box.tools).string(),
                                  "GIT_CONFIG_NOSYSTEM=1",
                                  program};
    line.insert(line.end(), args.begin(), args.end());
    Process p("/usr/sbin/runuser", line);
    return p.wait(std::chrono::seconds(120)).value_or(-1);
  }

  // A value of the account's global git settings.
  std::string userGit(const std::string& key) const {
    Process p("/usr/bin/git", {"config", "--file", (account->home() / ".gitconfig").string(), "--get", key});
    (void)p.wait(std::chrono::seconds(30));
    std::string out = p.drainOutput();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  testing_sandbox::Sandbox box;
  testing_service::StandInService service;
  std::unique_ptr<TestAccount> account;
  std::string pathFirst;  // folders the program's PATH starts with, ':'-separated
};

// The real git and Composer, a Java runtime and a Drive profile in the
// account's home: installed there, as the account; checked there; removed
// there; root's own settings untouched throughout.
TEST_F(DesktopUserRun, ThePerUserStoresLandInTheDesktopUsersHomeAsThatUser) {
  if (!fs::exists("/usr/bin/git") || !fs::exists("/usr/bin/composer") || !fs::exists("/usr/bin/php"))
    GTEST_SKIP() << "git or composer is missing (scripts/install-deps.sh installs them)";
  box.addTool("git", "/usr/bin/git");
  box.addTool("composer", "/usr/bin/composer");
  box.addTool("php", "/usr/bin/php");  // composer's interpreter, found through PATH
  // Root's own git setting, which is not the desktop user's.
  spit(box.home / ".gitconfig", "[http]\n\tsslCAInfo = /etc/ssl/roots-of-root.pem\n");
  const std::string rootsGit = slurp(box.home / ".gitconfig");
  // A Java runtime of the user's own and a Drive profile, made by the user.
  const fs::path jre = userLocal() / "Degoo" / "jre";
  const fs::path keytoolTrace = box.root / "keytool.trace";
  fs::create_directories(jre / "lib" / "security");
  spit(jre / "lib" / "security" / "cacerts", "keystore\n");
  // keytool's import appends the file to the store, its export prints it.
  decoy(jre / "bin" / "keytool.exe", keytoolTrace,
        kTakesQuickJvm + "case \"$1\" in -importcert) /bin/cat \"$7\" >>\"$9\" ;; -exportcert) /bin/cat '" +
            lastFile().string() + "' ;; esac\n");
  fs::create_directories(userLocal() / "Google" / "Drive");
  for (auto it = fs::recursive_directory_iterator(account->home()); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), account->uid(), static_cast<gid_t>(-1)), 0) << it->path();
  spit(keytoolTrace, "");
  fs::permissions(keytoolTrace, fs::perms::all);

  ASSERT_EQ(quiet({"--quiet"}), kExitDone) << log();
  const std::string uid = std::to_string(account->uid());
  EXPECT_NE(log().find("the per-user stores are those of "), std::string::npos) << log();
  for (const char* line :
       {"git install certificate", "composer install certificate", "google drive, profile user_default"})
    EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
  EXPECT_NE(log().find("java install certificate " + (jre / "lib" / "security" / "cacerts").string()),
            std::string::npos)
      << log();

  // git: the account's own global setting, in a file the account owns.
  EXPECT_EQ(userGit("http.sslCAInfo"), bundle().string());
  EXPECT_EQ(ownerOf(account->home() / ".gitconfig"), account->uid());
  // Composer: its global configuration in the account's home, the account's.
  std::vector<fs::path> composerConfigs;
  for (auto it = fs::recursive_directory_iterator(account->home()); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename() == "config.json" && slurp(it->path()).find(bundle().string()) != std::string::npos)
      composerConfigs.push_back(it->path());
  ASSERT_EQ(composerConfigs.size(), 1u);
  EXPECT_EQ(ownerOf(composerConfigs[0]), account->uid());
  // Java: the account's keytool ran as the account, and the store has the CA.
  EXPECT_NE(slurp(keytoolTrace).find(uid + " " + kQuickJvm + " -importcert"), std::string::npos) << slurp(keytoolTrace);
  EXPECT_NE(slurp(jre / "lib" / "security" / "cacerts").find(kCertOne), std::string::npos);
  // Drive: the profile's trust file is the bundle, made by the account.
  const fs::path trust = userLocal() / "Google" / "Drive" / "user_default" / "cacerts";
  EXPECT_EQ(slurp(trust), slurp(bundle()));
  EXPECT_EQ(ownerOf(trust), account->uid());
  EXPECT_EQ(ownerOf(trust.parent_path()), account->uid());
  // Root's own settings are as they were, and got nothing of ours.
  EXPECT_EQ(slurp(box.home / ".gitconfig"), rootsGit);
  EXPECT_FALSE(fs::exists(box.home / ".composer"));
  EXPECT_FALSE(fs::exists(box.home / ".config" / "composer"));
  EXPECT_FALSE(fs::exists(box.localAppData / "Google"));

  // The check reports the account's stores; for root itself they do not
  // trust the CA (root's git names another file).
  ASSERT_EQ(quiet({"--check", "--quiet"}), kExitCheckTrusted) << log();
  for (const char* line : {"git: trusted", "composer: trusted", "java: trusted", "google drive: trusted"})
    EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
  EXPECT_EQ(quiet({"--check", "--quiet"}, /*asSudo=*/false), kExitCheckNotTrusted);
  EXPECT_NE(log().rfind("git: not trusted"), std::string::npos) << log();

  // The removal cleans the account's stores and leaves root's alone.
  ASSERT_EQ(quiet({"--uninstall", "--quiet"}), kExitDone) << log();
  EXPECT_EQ(userGit("http.sslCAInfo"), "");
  EXPECT_EQ(slurp(composerConfigs[0]).find(bundle().string()), std::string::npos) << slurp(composerConfigs[0]);
  EXPECT_FALSE(fs::exists(trust));
  EXPECT_NE(slurp(keytoolTrace).find(uid + " " + kQuickJvm + " -delete"), std::string::npos) << slurp(keytoolTrace);
  EXPECT_EQ(slurp(box.home / ".gitconfig"), rootsGit);
}

// A setting of a user who is not at the desktop at the removal (here root's
// own, from an installation root ran for itself) still names a file
// afterwards: the bundle stays, with the public roots alone, so that user's
// git works on and trusts the CA no longer.
TEST_F(DesktopUserRun, TheRemovalLeavesNoSettingOfAnotherUserNamingAMissingFile) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "git is missing (scripts/install-deps.sh installs it)";
  box.addTool("git", "/usr/bin/git");
  ASSERT_EQ(quiet({"--quiet"}, /*asSudo=*/false), kExitDone) << log();
  ASSERT_NE(slurp(box.home / ".gitconfig").find(bundle().string()), std::string::npos);

  ASSERT_EQ(quiet({"--uninstall", "--quiet"}), kExitDone) << log();
  EXPECT_NE(slurp(box.home / ".gitconfig").find(bundle().string()), std::string::npos);  // not the desktop user's
  EXPECT_EQ(testing_sandbox::caFilesLeftOtherThanWhatARemovalKeeps(box.drive), "");
  EXPECT_EQ(slurp(bundle()).find(kCertOne), std::string::npos);
}

// The per-user companion on its own, started as the account (as Windows
// starts it at a user's sign-in): it sets that account's stores from the CA
// files an installation left, and removes them, and touches nobody else's.
TEST_F(DesktopUserRun, TheCompanionSetsAndRemovesTheStoresOfTheUserItRunsAsAlone) {
  if (!fs::exists("/usr/bin/git") || !fs::exists("/usr/sbin/runuser"))
    GTEST_SKIP() << "git or runuser is missing (scripts/install-deps.sh installs them)";
  box.addTool("git", "/usr/bin/git");
  const fs::path companion = fs::path(testing_program::programPath()).parent_path() / "ardentix-user";
  const fs::path userLog = userLocal() / "Kestrune" / "ardentix-user.log";
  fs::create_directories(userLocal() / "Google" / "Drive");
  for (auto it = fs::recursive_directory_iterator(account->home()); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), account->uid(), static_cast<gid_t>(-1)), 0) << it->path();
  // The companion as the account, in the environment its sign-in gives it.
  auto asUser = [&](const std::vector<std::string>& args) { return this->asUser(companion.string(), args); };

  // Before any installation there is nothing to hand on.
  EXPECT_EQ(asUser({}), kExitFailed & 0xFF) << slurp(userLog);
  EXPECT_FALSE(fs::exists(account->home() / ".gitconfig"));

  // An installation by root for itself: root's own git gets the bundle.
  ASSERT_EQ(quiet({"--quiet"}, /*asSudo=*/false), kExitDone) << log();
  const std::string rootsGit = slurp(box.home / ".gitconfig");
  ASSERT_NE(rootsGit.find(bundle().string()), std::string::npos);

  EXPECT_EQ(asUser({}), kExitDone) << slurp(userLog);
  EXPECT_EQ(userGit("http.sslCAInfo"), bundle().string());
  EXPECT_EQ(ownerOf(account->home() / ".gitconfig"), account->uid());
  const fs::path trust = userLocal() / "Google" / "Drive" / "user_default" / "cacerts";
  EXPECT_EQ(slurp(trust), slurp(bundle()));
  for (const char* line :
       {"per-user installation", "git install certificate", "google drive, profile user_default", "exit 0"})
    EXPECT_NE(slurp(userLog).find(line), std::string::npos) << line << "\n" << slurp(userLog);
  EXPECT_EQ(ownerOf(userLog), account->uid());

  EXPECT_EQ(asUser({"/uninstall"}), kExitDone) << slurp(userLog);
  EXPECT_EQ(userGit("http.sslCAInfo"), "");
  EXPECT_FALSE(fs::exists(trust));
  EXPECT_NE(slurp(userLog).find("git remove certificate"), std::string::npos) << slurp(userLog);
  // Root's own setting and the machine's files are as the installation left them.
  EXPECT_EQ(slurp(box.home / ".gitconfig"), rootsGit);
  EXPECT_NE(slurp(bundle()).find(kCertOne), std::string::npos);
}

// The companion's repair, as the account: a git setting the user dropped
// is put back and named; with everything in place only reads run and the
// log gains the repair's line alone.
TEST_F(DesktopUserRun, TheCompanionsRepairPutsBackAUsersSettingAndOtherwiseWritesOnlyItsLine) {
  if (!fs::exists("/usr/bin/git") || !fs::exists("/usr/sbin/runuser"))
    GTEST_SKIP() << "git or runuser is missing (scripts/install-deps.sh installs them)";
  const fs::path gitTrace = box.root / "git.trace";
  spit(gitTrace, "");
  fs::permissions(gitTrace, fs::perms::all);
  decoy(box.tools / "git", gitTrace, "exec /usr/bin/git \"$@\"\n");
  const fs::path companion = fs::path(testing_program::programPath()).parent_path() / "ardentix-user";
  const fs::path userLog = userLocal() / "Kestrune" / "ardentix-user.log";
  fs::create_directories(userLocal() / "Google" / "Drive");
  for (auto it = fs::recursive_directory_iterator(account->home()); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), account->uid(), static_cast<gid_t>(-1)), 0) << it->path();
  auto asUser = [&](const std::vector<std::string>& args) { return this->asUser(companion.string(), args); };

  ASSERT_EQ(quiet({"--quiet"}, /*asSudo=*/false), kExitDone) << log();
  ASSERT_EQ(asUser({}), kExitDone) << slurp(userLog);
  ASSERT_EQ(userGit("http.sslCAInfo"), bundle().string());
  ASSERT_EQ(this->asUser("/usr/bin/git", {"config", "--global", "--unset", "http.sslCAInfo"}), 0);
  ASSERT_EQ(userGit("http.sslCAInfo"), "");

  std::size_t before = slurp(userLog).size();
  EXPECT_EQ(asUser({"/repair"}), kExitDone) << slurp(userLog);
  EXPECT_EQ(userGit("http.sslCAInfo"), bundle().string());
  std::string added = slurp(userLog).substr(before);
  for (const char* line : {"per-user repair", "git install certificate", "repair: put back git\n", "exit 0"})
    EXPECT_NE(added.find(line), std::string::npos) << line << "\n" << added;

  spit(gitTrace, "");
  before = slurp(userLog).size();
  EXPECT_EQ(asUser({"--repair"}), kExitDone) << slurp(userLog);
  added = slurp(userLog).substr(before);
  // Each line after its date and time: the start, the repair's line, the
  // outcome and the exit.
  std::vector<std::string> lines;
  std::istringstream read(added);
  for (std::string line; std::getline(read, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << added;
  EXPECT_TRUE(lines[0].ends_with(", per-user repair")) << added;
  EXPECT_TRUE(lines[1].ends_with(" repair: nothing to put back")) << added;
  EXPECT_TRUE(lines[2].ends_with(" outcome: done")) << added;
  EXPECT_TRUE(lines[3].ends_with(" exit 0")) << added;
  // git was asked, and set nothing.
  EXPECT_NE(slurp(gitTrace), "");
  std::istringstream calls(slurp(gitTrace));
  for (std::string call; std::getline(calls, call);) EXPECT_NE(call.find("--get"), std::string::npos) << call;
}

// The Active Setup entry in the registry stand-in.
constexpr const char* kActiveSetupEntry = "SOFTWARE/Microsoft/Active Setup/Installed Components/KestruneCA";

// A silent installation with nobody at the desktop (as a deployment tool
// runs it) registers the per-user part: the companion beside the copy, the
// Active Setup entry naming it. Its StubPath, run as the account (as Windows
// runs it at the account's next sign-in), sets the account's git, Java
// runtime and Drive profile; after the machine's removal the entry's
// StubPath, a raised version, removes them again, although the list and the
// last file are gone: the removal's records tell which entries are ours.
TEST_F(DesktopUserRun, EachUsersSignInRunsTheCompanionAfterAnInstallationAndAgainAfterTheRemoval) {
  if (!fs::exists("/usr/bin/git") || !fs::exists("/usr/sbin/runuser"))
    GTEST_SKIP() << "git or runuser is missing (scripts/install-deps.sh installs them)";
  box.addTool("git", "/usr/bin/git");
  const fs::path jre = userLocal() / "Degoo" / "jre";
  const fs::path store = jre / "lib" / "security" / "cacerts";
  const fs::path keytoolTrace = box.root / "keytool.trace";
  fs::create_directories(store.parent_path());
  spit(store, "keystore\n");
  // keytool keeps what it imports beside the store, prints it on an export
  // and drops it on a delete, as a trust store's entry.
  decoy(jre / "bin" / "keytool.exe", keytoolTrace,
        kTakesQuickJvm +
            "case \"$1\" in -importcert) /bin/cat \"$7\" >\"$9.entry\" ;; -exportcert) /bin/cat \"$8.entry\" ;; "
            "-delete) /bin/rm \"$7.entry\" ;; esac\n");
  const fs::path trust = userLocal() / "Google" / "Drive" / "user_default" / "cacerts";
  fs::create_directories(trust.parent_path());
  for (auto it = fs::recursive_directory_iterator(account->home()); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), account->uid(), static_cast<gid_t>(-1)), 0) << it->path();
  spit(keytoolTrace, "");
  fs::permissions(keytoolTrace, fs::perms::all);
  const std::string uid = std::to_string(account->uid());

  ASSERT_EQ(quietAs({"--quiet"}, "not-a-uid"), kExitDone) << log();
  EXPECT_NE(log().find("no desktop user"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(trust));
  EXPECT_FALSE(fs::exists(box.home / ".gitconfig"));

  // The companion beside the copy, as built, and the entry that starts it.
  const fs::path companion = box.drive / "Program Files (x86)" / "Kestrune" / "ArdentixUser.exe";
  EXPECT_TRUE(slurp(companion) ==
              slurp(fs::path(testing_program::programPath()).parent_path() / "generated" / "ardentix-user.stripped"));
  const std::string installStub = "\"" + companion.string() + "\" /install";
  EXPECT_EQ(box.registryValue(kActiveSetupEntry, "(Default)"), "Kestrune CA");
  EXPECT_EQ(box.registryValue(kActiveSetupEntry, "IsInstalled"), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(box.registryValue(kActiveSetupEntry, "StubPath"), installStub);
  const std::optional<std::string> installed = box.registryValue(kActiveSetupEntry, "Version");
  ASSERT_TRUE(installed && std::regex_match(*installed, std::regex("1,0,0,[1-9][0-9]*"))) << installed.value_or("none");
  // An installation that changes nothing asks no user to run it again.
  ASSERT_EQ(quietAs({"--quiet"}, "not-a-uid"), kExitDone) << log();
  EXPECT_EQ(box.registryValue(kActiveSetupEntry, "Version"), installed);

  // The account's sign-in.
  const std::vector<std::string> install = splitWindowsCommandLine(installStub);
  ASSERT_EQ(asUser(install[0], {install.begin() + 1, install.end()}), kExitDone)
      << slurp(userLocal() / "Kestrune" / "ardentix-user.log");
  EXPECT_EQ(userGit("http.sslCAInfo"), bundle().string());
  EXPECT_EQ(slurp(trust), slurp(bundle()));
  EXPECT_EQ(slurp(store.string() + ".entry"), kCertOne);
  EXPECT_NE(slurp(keytoolTrace).find(uid + " " + kQuickJvm + " -importcert"), std::string::npos) << slurp(keytoolTrace);

  // The machine's removal, again with nobody at the desktop: the account's
  // stores are left to its next sign-in, which the entry now asks for.
  ASSERT_EQ(quietAs({"--uninstall", "--quiet"}, "not-a-uid"), kExitDone) << log();
  EXPECT_FALSE(fs::exists(lastFile()));
  EXPECT_TRUE(fs::exists(companion));
  const std::string removalStub = "\"" + companion.string() + "\" /uninstall";
  EXPECT_EQ(box.registryValue(kActiveSetupEntry, "StubPath"), removalStub);
  EXPECT_EQ(box.registryValue(kActiveSetupEntry, "Version"),
            "1,0,0," + std::to_string(std::stoul(installed->substr(6)) + 1));
  EXPECT_EQ(userGit("http.sslCAInfo"), bundle().string());  // until the sign-in

  const std::vector<std::string> removal = splitWindowsCommandLine(removalStub);
  ASSERT_EQ(asUser(removal[0], {removal.begin() + 1, removal.end()}), kExitDone)
      << slurp(userLocal() / "Kestrune" / "ardentix-user.log");
  EXPECT_EQ(userGit("http.sslCAInfo"), "");
  EXPECT_FALSE(fs::exists(trust));
  EXPECT_FALSE(fs::exists(store.string() + ".entry"));
  EXPECT_NE(slurp(keytoolTrace).find(uid + " " + kQuickJvm + " -delete"), std::string::npos) << slurp(keytoolTrace);
  // What stays: the bundle with the public roots alone, and the records.
  EXPECT_EQ(testing_sandbox::caFilesLeftOtherThanWhatARemovalKeeps(box.drive), "");
  // No run of a store's tool for the account was root's.
  std::istringstream lines(slurp(keytoolTrace));
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.substr(0, line.find(' ')), uid) << line;
}

// The runtimes IntelliJ and Gradle download into the account's profile, with
// the real keytool behind a wrapper that records the uid it ran as: found
// there, imported, checked and removed, every keytool run as the account. A
// second name for one of them (a link beside it) is no second runtime.
TEST_F(DesktopUserRun, TheRuntimesDownloadedIntoTheProfileGetTheCaAsTheUser) {
  if (!fs::exists("/usr/bin/keytool")) GTEST_SKIP() << "no keytool (scripts/install-deps.sh installs a JDK)";
  const fs::path trace = box.root / "keytool.trace";
  spit(trace, "");
  fs::permissions(trace, fs::perms::all);
  const std::vector<fs::path> homes = {account->home() / ".jdks" / "corretto-17.0.13",
                                       account->home() / ".gradle" / "jdks" / "eclipse_adoptium-21-amd64-windows.2"};
  std::vector<std::string> stores;
  for (const fs::path& home : homes) {
    const fs::path store = home / "lib" / "security" / "cacerts";
    fs::create_directories(store.parent_path());
    Process seed("/usr/bin/keytool", {"-importcert", "-noprompt", "-alias", "seed", "-storepass", "changeit", "-file",
                                      std::string(FIXTURES_DIR) + "/certs/ca-two.pem", "-keystore", store.string()});
    ASSERT_EQ(seed.wait(std::chrono::seconds(120)), 0);
    decoy(home / "bin" / "keytool.exe", trace, "exec /usr/bin/keytool \"$@\"\n");
    stores.push_back(store.string());
  }
  fs::create_symlink(homes[0], account->home() / ".jdks" / "corretto-17");
  for (auto it = fs::recursive_directory_iterator(account->home()); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), account->uid(), static_cast<gid_t>(-1)), 0) << it->path();
  auto ourEntry = [](const std::string& store) {
    Process list("/usr/bin/keytool", {"-list", "-alias", "mykey", "-storepass", "changeit", "-keystore", store});
    std::string out = list.drainOutput();
    list.wait(std::chrono::seconds(120));
    return (out + list.drainOutput()).find("trustedCertEntry") != std::string::npos;
  };
  auto keytoolRuns = [&](const std::string& command) {
    std::vector<std::string> runs;
    std::istringstream lines(slurp(trace));
    for (std::string line; std::getline(lines, line);)
      if (line.find(" " + command + " ") != std::string::npos) runs.push_back(line);
    return runs;
  };
  const std::string uid = std::to_string(account->uid());

  ASSERT_EQ(quiet({"--quiet"}), kExitDone) << log();
  std::regex javaLine("java install certificate ([^\n]*)");
  std::vector<std::string> logged;
  const std::string text = log();
  for (std::sregex_iterator it(text.begin(), text.end(), javaLine), end; it != end; ++it)
    logged.push_back((*it)[1].str());
  EXPECT_EQ(logged, stores) << text;
  const auto imports = keytoolRuns("-importcert");
  ASSERT_EQ(imports.size(), 2u) << slurp(trace);
  for (const std::string& run : imports) EXPECT_EQ(run.substr(0, run.find(' ')), uid) << run;
  for (const std::string& store : stores) EXPECT_TRUE(ourEntry(store)) << store;

  ASSERT_EQ(quiet({"--check", "--quiet"}), kExitCheckTrusted) << log();
  EXPECT_NE(log().find("java: trusted"), std::string::npos) << log();

  ASSERT_EQ(quiet({"--uninstall", "--quiet"}), kExitDone) << log();
  const auto deletes = keytoolRuns("-delete");
  ASSERT_EQ(deletes.size(), 2u) << slurp(trace);
  for (const std::string& run : deletes) EXPECT_EQ(run.substr(0, run.find(' ')), uid) << run;
  for (const std::string& store : stores) EXPECT_FALSE(ourEntry(store)) << store;
}

// Tools that a standard user can replace: a git and a Composer found on PATH
// (here in a folder of the account's) and the keytool of the Java runtime in
// the account's profile. Each is a decoy that records the uid it ran as: in an
// installation, a check and a removal, none of them ever runs as root.
TEST_F(DesktopUserRun, TheUsersOwnToolsNeverRunAsRoot) {
  const fs::path trace = box.root / "tools.trace";
  spit(trace, "");
  fs::permissions(trace, fs::perms::all);
  const fs::path onPath = account->home() / "bin";
  // The decoys take every command, so the stores take them for the tools.
  // Composer's also records the terminal size its environment gives it.
  const fs::path sizes = box.root / "composer-sizes.trace";
  spit(sizes, "");
  fs::permissions(sizes, fs::perms::all);
  decoy(onPath / "git", trace);
  decoy(onPath / "composer", trace, "printf '%s %s\\n' \"$COLUMNS\" \"$LINES\" >>'" + sizes.string() + "'\n");
  decoy(userLocal() / "Degoo" / "jre" / "bin" / "keytool.exe", trace);
  spit(userLocal() / "Degoo" / "jre" / "lib" / "security" / "cacerts", "keystore\n");
  for (auto it = fs::recursive_directory_iterator(account->home()); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), account->uid(), static_cast<gid_t>(-1)), 0) << it->path();
  pathFirst = onPath.string();

  EXPECT_EQ(quiet({"--quiet"}), kExitDone) << log();
  EXPECT_EQ(quiet({"--check", "--quiet"}), kExitCheckNotTrusted) << log();  // the decoys print no setting
  EXPECT_EQ(quiet({"--uninstall", "--quiet"}), kExitDone) << log();

  const std::string uid = std::to_string(account->uid());
  std::istringstream lines(slurp(trace));
  std::vector<std::string> runs;
  for (std::string line; std::getline(lines, line);) runs.push_back(line);
  ASSERT_FALSE(runs.empty());
  bool sawKeytool = false;
  for (const std::string& run : runs) {
    EXPECT_EQ(run.substr(0, run.find(' ')), uid) << run;
    sawKeytool = sawKeytool || run.find("-importcert") != std::string::npos;
  }
  EXPECT_TRUE(sawKeytool) << slurp(trace);
  // Every Composer run, as the account, was told the terminal's size.
  std::istringstream sizeLines(slurp(sizes));
  std::vector<std::string> seen;
  for (std::string line; std::getline(sizeLines, line);) seen.push_back(line);
  EXPECT_FALSE(seen.empty());
  for (const std::string& line : seen) EXPECT_EQ(line, "80 24");
}

// Decoys of git and Composer in folders earlier on PATH that other users
// may change (one every user may write, one another account owns, one
// reached through a folder every user may write) never run, for the desktop
// user or anyone: the tools in the sandbox's own folder do, as the user, and
// the log names each folder passed over.
TEST_F(DesktopUserRun, DecoysInFoldersOthersMayChangeNeverRun) {
  const fs::path marker = box.root / "decoy.trace";
  const fs::path trace = box.root / "tools.trace";
  for (const auto& file : {marker, trace}) {
    spit(file, "");
    fs::permissions(file, fs::perms::all);
  }
  const fs::path everyone = box.root / "shared-bin";
  const fs::path stranger = box.root / "stranger-bin";
  const fs::path underOpen = box.root / "open" / "bin";
  for (const auto& folder : {everyone, stranger, underOpen})
    for (const char* tool : {"git", "composer"}) decoy(folder / tool, marker);
  fs::permissions(everyone, fs::perms::all);
  fs::permissions(box.root / "open", fs::perms::all);
  // An account that is neither root nor the desktop user.
  constexpr uid_t kStranger = 4242;
  for (const auto& path : {stranger, stranger / "git", stranger / "composer"})
    ASSERT_EQ(::lchown(path.c_str(), kStranger, kStranger), 0) << path;
  // The tools that should run: in the sandbox's folder, made by root.
  decoy(box.tools / "git", trace);
  decoy(box.tools / "composer", trace);
  pathFirst = everyone.string() + ":" + stranger.string() + ":" + underOpen.string();

  EXPECT_EQ(quiet({"--quiet"}), kExitDone) << log();
  EXPECT_EQ(quiet({"--uninstall", "--quiet"}), kExitDone) << log();

  EXPECT_EQ(slurp(marker), "") << "a decoy ran";
  const std::string uid = std::to_string(account->uid());
  std::istringstream lines(slurp(trace));
  int runs = 0;
  for (std::string line; std::getline(lines, line); ++runs) EXPECT_EQ(line.substr(0, line.find(' ')), uid) << line;
  EXPECT_GT(runs, 0) << "the tools in the sandbox's folder never ran";
  for (const auto& folder : {everyone, stranger, underOpen})
    for (const char* tool : {"git", "composer"})
      EXPECT_NE(log().find(std::string("debug: ") + tool + ": " + folder.string() + " passed over: "),
                std::string::npos)
          << tool << " in " << folder << "\n"
          << log();
}

// A link in the account's profile that leads to a place only root may write
// (a machine Java runtime's security folder) leads no write there: the
// profile is written as the account.
TEST_F(DesktopUserRun, ALinkInTheUsersProfileLeadsNoWriteWhereTheUserCannotWrite) {
  const fs::path machineFolder = box.drive / "Program Files" / "Java" / "jre" / "lib" / "security";
  fs::create_directories(machineFolder);
  fs::create_directories(userLocal() / "Google");
  fs::create_directory_symlink(machineFolder, userLocal() / "Google" / "Drive");
  for (auto it = fs::recursive_directory_iterator(account->home()); it != fs::recursive_directory_iterator(); ++it)
    ASSERT_EQ(::lchown(it->path().c_str(), account->uid(), static_cast<gid_t>(-1)), 0) << it->path();

  EXPECT_EQ(quiet({"--quiet"}), kExitDone) << log();
  EXPECT_TRUE(fs::is_empty(machineFolder)) << "a profile file was written into the machine's folder";
}

}  // namespace
