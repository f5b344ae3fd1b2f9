// The Java store against runtimes with the machine's real keytool, laid out
// where the vendors install them or named by JAVA_HOME and the registry (the
// registry stand-in under the system drive): which are found, what each
// installation writes, and what a new certificate of ours does to an entry
// of an older one. Every runtime's keytool is a wrapper that logs its calls
// and hands them to the real keytool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>

#include "installer/run.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using testing_sandbox::slurp;
using testing_sandbox::spit;

const fs::path kCertOne = fs::path(FIXTURES_DIR) / "certs" / "ca-one.pem";
const fs::path kCertTwo = fs::path(FIXTURES_DIR) / "certs" / "ca-two.pem";
const std::string kThumbprintOne = "E15215A1299EA05C034E8FEA7ED1016872E27A08";
const std::string kThumbprintTwo = "95DEA31F82001640900C6D4EAC5A17CA3D966FE5";

class JavaRuntimes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/keytool")) GTEST_SKIP() << "no keytool (scripts/install-deps.sh installs a JDK)";
  }

  // A runtime at `home` (its store under lib/security, or jre/lib/security
  // when `nested`), whose store holds `certificate` under `alias`, in the
  // store type `type`; its keytool logs each call to the trace.
  fs::path makeRuntime(const fs::path& home, const std::string& alias = "seed", const fs::path& certificate = kCertTwo,
                       const std::string& type = "PKCS12", bool nested = false) {
    const fs::path store = (nested ? home / "jre" : home) / "lib" / "security" / "cacerts";
    fs::create_directories(store.parent_path());
    fs::create_directories(home / "bin");
    keytool({"-importcert", "-noprompt", "-alias", alias, "-storepass", "changeit", "-storetype", type, "-file",
             certificate.string(), "-keystore", store.string()});
    spit(home / "bin" / "keytool.exe",
         "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + trace().string() + "'\nexec /usr/bin/keytool \"$@\"\n");
    fs::permissions(home / "bin" / "keytool.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
    return store;
  }

  // The real keytool, run here; its output.
  std::string keytool(const std::vector<std::string>& args) {
    testing_program::Process p("/usr/bin/keytool", args);
    std::string out = p.drainOutput();
    EXPECT_EQ(p.wait(std::chrono::seconds(120)), 0) << out;
    return out + p.drainOutput();
  }

  // The thumbprint of the certificate under `alias` ("" when there is none).
  std::string entry(const fs::path& store, const std::string& alias = "mykey") {
    testing_program::Process p("/usr/bin/keytool",
                               {"-list", "-alias", alias, "-storepass", "changeit", "-keystore", store.string()});
    std::string out = p.drainOutput();
    p.wait(std::chrono::seconds(120));
    out += p.drainOutput();
    const std::size_t at = out.find("(SHA-256): ");
    if (out.find("does not exist") != std::string::npos || at == std::string::npos) return "";
    // keytool -list shows SHA-256; ask for the certificate to take its SHA-1.
    testing_program::Process x("/usr/bin/keytool", {"-exportcert", "-rfc", "-alias", alias, "-storepass", "changeit",
                                                    "-keystore", store.string()});
    std::string pem = x.drainOutput();
    x.wait(std::chrono::seconds(120));
    pem += x.drainOutput();
    spit(root / "exported.pem", pem);
    testing_program::Process o("/usr/bin/openssl",
                               {"x509", "-noout", "-fingerprint", "-sha1", "-in", (root / "exported.pem").string()});
    std::string fingerprint = o.drainOutput();
    o.wait(std::chrono::seconds(30));
    fingerprint += o.drainOutput();
    std::string hex;
    for (std::size_t i = fingerprint.find('=') + 1; i < fingerprint.size(); ++i)
      if (std::isxdigit(static_cast<unsigned char>(fingerprint[i]))) hex += fingerprint[i];
    return hex;
  }

  // The CA files as an installation leaves them: the list, and the last
  // file (the current certificate).
  void ourCertificates(const std::vector<fs::path>& listed, const fs::path& last) {
    std::string list;
    for (const fs::path& certificate : listed) list += "\n" + slurp(certificate) + "\n";
    spit(run.caListFile, list);
    spit(run.caLastFile, slurp(last));
  }

  // A value in the registry stand-in.
  void registryValue(const std::string& key, const std::string& value, const std::string& data) {
    fs::path file = drive / "Registry";
    std::istringstream elements(key);
    for (std::string element; std::getline(elements, element, '\\');) file /= element;
    spit(file / value, data);
  }

  fs::path trace() const { return root / "keytool.trace"; }
  // The commands of the keytool calls since the trace was last cleared.
  std::vector<std::string> keytoolCommands() const {
    std::vector<std::string> commands;
    std::istringstream lines(fs::exists(trace()) ? slurp(trace()) : "");
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      for (std::string word; words >> word;)
        if (word.rfind("-J", 0) != 0) {
          commands.push_back(word);
          break;
        }
    }
    return commands;
  }
  // The Java lines of the log since markLog.
  void markLog() { m_logMark = record.snapshot().Log.size(); }
  std::vector<std::string> javaLines() const {
    const std::vector<std::string> log = record.snapshot().Log;
    std::vector<std::string> lines;
    for (std::size_t i = m_logMark; i < log.size(); ++i)
      if (log[i].rfind("java ", 0) == 0) lines.push_back(log[i]);
    return lines;
  }
  std::size_t m_logMark = 0;

  const fs::path root = [] {
    char tmpl[] = "/tmp/ardentix-java-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  const fs::path drive = root / "C";
  const fs::path programFiles = drive / "Program Files";
  const fs::path profile = root / "Users" / "user";
  testing_env::ScopedEnv systemDrive{"SystemDrive", drive.string()};
  testing_env::ScopedEnv localAppData{"LOCALAPPDATA", (profile / "AppData" / "Local").string()};
  testing_env::ScopedEnv userProfile{"USERPROFILE", profile.string()};
  testing_env::ScopedEnv noSudo{"SUDO_UID", std::nullopt};
  StatusRecord record{nullptr};
  ::Run run{record, drive.string() + "/"};

 public:
  ~JavaRuntimes() override { testing_sandbox::removeTree(root); }
};

// Each vendor's layout, and each place the machine names a runtime, is
// found: the certificate goes in, the check finds it, the removal takes it
// out and leaves the store's own entry. Folders near them that are no
// runtime of a vendor's are passed over.
TEST_F(JavaRuntimes, ARuntimeWhereverAVendorPutsItIsImportedCheckedAndRemoved) {
  const fs::path x86 = drive / "Program Files (x86)";
  struct Case {
    const char* name;
    fs::path home;
    std::function<void()> named;  // what names the home beside its folder, if anything
    bool found = true;
  } cases[] = {
      {"Eclipse Adoptium", programFiles / "Eclipse Adoptium" / "jdk-21.0.5.11-hotspot", nullptr},
      {"Amazon Corretto", programFiles / "Amazon Corretto" / "jdk17.0.13_11", nullptr},
      {"Microsoft", programFiles / "Microsoft" / "jdk-17.0.13.11-hotspot", nullptr},
      {"Azul Zulu, 32-bit", x86 / "Zulu" / "zulu-17", nullptr},
      {"BellSoft Liberica", programFiles / "BellSoft" / "LibericaJDK-17", nullptr},
      {"an IDE of JetBrains", programFiles / "JetBrains" / "IntelliJ IDEA 2024.3" / "jbr", nullptr},
      {"Android Studio's runtime", programFiles / "Android" / "Android Studio" / "jbr", nullptr},
      {"IntelliJ's download", profile / ".jdks" / "corretto-17.0.13", nullptr},
      {"Gradle's download", profile / ".gradle" / "jdks" / "eclipse_adoptium-17-amd64-windows.2", nullptr},
      {"the machine's JAVA_HOME, with a separator at its end", drive / "tools" / "jdk-21",
       [&] { spit(drive / "Registry" / "Environment" / "JAVA_HOME", (drive / "tools" / "jdk-21").string() + "/"); }},
      {"JavaSoft\\JDK", drive / "opt" / "oracle-21",
       [&] { registryValue("SOFTWARE\\JavaSoft\\JDK\\21", "JavaHome", (drive / "opt" / "oracle-21").string()); }},
      {"JavaSoft's legacy JRE key, 32-bit view", drive / "opt" / "jre8",
       [&] {
         registryValue("SOFTWARE\\WOW6432Node\\JavaSoft\\Java Runtime Environment\\1.8", "JavaHome",
                       (drive / "opt" / "jre8").string());
       }},
      {"Eclipse Adoptium's key", drive / "opt" / "temurin",
       [&] {
         registryValue("SOFTWARE\\Eclipse Adoptium\\JDK\\21.0.5.11\\hotspot\\MSI", "Path",
                       (drive / "opt" / "temurin").string() + "/");
       }},
      {"Azul's key", drive / "opt" / "zulu",
       [&] {
         registryValue("SOFTWARE\\Azul Systems\\Zulu\\zulu-17", "InstallationPath", (drive / "opt" / "zulu").string());
       }},
      {"Microsoft's key", drive / "opt" / "msjdk",
       [&] {
         registryValue("SOFTWARE\\Microsoft\\JDK\\17.0.13.11\\hotspot\\MSI", "Path",
                       (drive / "opt" / "msjdk").string());
       }},
      {"a Microsoft folder that is no JDK", programFiles / "Microsoft" / "Edge", nullptr, false},
      {"a JetBrains IDE's own folder", programFiles / "JetBrains" / "PyCharm", nullptr, false},
      {"JAVA_HOME naming a variable", drive / "tools" / "jdk-unexpanded",
       [&] { spit(drive / "Registry" / "Environment" / "JAVA_HOME", "%ProgramFiles%\\jdk"); }, false},
  };
  ourCertificates({kCertOne}, kCertOne);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path store = makeRuntime(c.home);
    if (c.named) c.named();
    fs::remove(trace());
    markLog();
    EXPECT_EQ(javaStore.install(run).kind, c.found ? StoreOutcome::Kind::done : StoreOutcome::Kind::nothingToDo);
    const std::vector<std::string> expectedLines =
        c.found ? std::vector<std::string>{"java install certificate " + store.string()} : std::vector<std::string>{};
    EXPECT_EQ(javaLines(), expectedLines);
    EXPECT_EQ(entry(store), c.found ? kThumbprintOne : "");
    EXPECT_EQ(javaStore.checkTrust(run), c.found ? StoreState::trusted : StoreState::absent);
    EXPECT_EQ(javaStore.removeOurs(run), c.found ? RemoveOutcome::removed : RemoveOutcome::nothingOfOurs);
    EXPECT_EQ(entry(store), "");
    EXPECT_EQ(entry(store, "seed"), kThumbprintTwo);
    const std::vector<std::string> expectedCalls =
        c.found ? std::vector<std::string>{"-importcert", "-delete"} : std::vector<std::string>{};
    EXPECT_EQ(keytoolCommands(), expectedCalls);
    // The next case's runtime alone.
    fs::remove_all(c.home);
    fs::remove_all(drive / "Registry");
  }
}

// One folder reached under several names (a vendor's folder linked to
// today's Java folder, JAVA_HOME and a registry key naming it through the
// link, the Degoo runtime and an IntelliJ download linked to it) is one
// runtime: one keytool import, one line, under the first machine name. A
// link in the user's profile never makes a machine's runtime the user's,
// though the Degoo runtime is tried first.
TEST_F(JavaRuntimes, AFolderUnderTwoNamesIsOneRuntime) {
  const fs::path home = programFiles / "Java" / "jdk-21";
  const fs::path store = makeRuntime(home);
  fs::create_directories(programFiles / "Eclipse Adoptium");
  fs::create_symlink(home, programFiles / "Eclipse Adoptium" / "jdk-21.0.5.11-hotspot");
  fs::create_directories(profile / "AppData" / "Local" / "Degoo");
  fs::create_symlink(home, profile / "AppData" / "Local" / "Degoo" / "jre");
  fs::create_directories(profile / ".jdks");
  fs::create_symlink(home, profile / ".jdks" / "jdk-21");
  spit(drive / "Registry" / "Environment" / "JAVA_HOME",
       (programFiles / "Eclipse Adoptium" / "jdk-21.0.5.11-hotspot").string());
  registryValue("SOFTWARE\\JavaSoft\\JDK\\21", "JavaHome", home.string() + "/");
  // A second runtime of its own beside it stays a runtime of its own.
  const fs::path other = makeRuntime(programFiles / "Zulu" / "zulu-17");
  ourCertificates({kCertOne}, kCertOne);
  fs::remove(trace());

  EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(javaLines(), (std::vector<std::string>{"java install certificate " + store.string(),
                                                   "java install certificate " + other.string()}));
  EXPECT_EQ(keytoolCommands(), (std::vector<std::string>{"-importcert", "-importcert"}));
  EXPECT_EQ(entry(store), kThumbprintOne);
  EXPECT_EQ(entry(other), kThumbprintOne);
}

// The per-user companion's Java store takes the runtimes in the profile
// (IntelliJ's and Gradle's downloads beside the Degoo runtime), and none of
// the machine's.
TEST_F(JavaRuntimes, TheUsersStoreTakesTheRuntimesInTheProfileAlone) {
  const std::vector<fs::path> stores = {makeRuntime(profile / "AppData" / "Local" / "Degoo" / "jre"),
                                        makeRuntime(profile / ".jdks" / "openjdk-23"),
                                        makeRuntime(profile / ".gradle" / "jdks" / "temurin-17")};
  const fs::path machine = makeRuntime(programFiles / "Eclipse Adoptium" / "jdk-21.0.5.11-hotspot");
  ourCertificates({kCertOne}, kCertOne);
  EXPECT_EQ(userJavaStore.install(run).kind, StoreOutcome::Kind::done);
  std::vector<std::string> expected;
  for (const fs::path& store : stores) expected.push_back("java install certificate " + store.string());
  EXPECT_EQ(javaLines(), expected);
  for (const fs::path& store : stores) EXPECT_EQ(entry(store), kThumbprintOne) << store;
  EXPECT_EQ(entry(machine), "");
  EXPECT_EQ(userJavaStore.checkTrust(run), StoreState::trusted);
  EXPECT_EQ(userJavaStore.removeOurs(run), RemoveOutcome::removed);
  for (const fs::path& store : stores) EXPECT_EQ(entry(store), "") << store;
}

// A runtime that JAVA_HOME or the registry names in a folder that anyone may
// change gets no keytool run with this program's rights.
TEST_F(JavaRuntimes, ANamedRuntimeInAFolderAnyoneMayChangeIsPassedOver) {
  const fs::path home = drive / "shared" / "jdk";
  const fs::path store = makeRuntime(home);
  spit(drive / "Registry" / "Environment" / "JAVA_HOME", home.string());
  ourCertificates({kCertOne}, kCertOne);
  for (const fs::path& folder : {home / "bin", store.parent_path()}) {
    SCOPED_TRACE(folder.string());
    fs::permissions(folder, fs::perms::all);
    fs::remove(trace());
    EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::nothingToDo);
    EXPECT_EQ(keytoolCommands(), std::vector<std::string>{});
    EXPECT_EQ(entry(store), "");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  // The same runtime in folders only this program may change is taken.
  EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(entry(store), kThumbprintOne);
}

// A new certificate of ours reaches every runtime that holds an older one
// under our alias, in each store type (JCEKS is read by keytool alone, which
// says "already exists" first); a second installation runs no keytool where
// the store is read here; someone else's certificate under our alias is
// left, and the check tells it apart.
TEST_F(JavaRuntimes, ANewCertificateReplacesAnOlderOneOfOursAndNothingElse) {
  struct Case {
    const char* type;
    std::vector<std::string> firstCalls;
    std::vector<std::string> secondCalls;
  } cases[] = {
      {"PKCS12", {"-delete", "-importcert"}, {}},
      {"JKS", {"-delete", "-importcert"}, {}},
      {"JCEKS", {"-importcert", "-exportcert", "-delete", "-importcert"}, {"-importcert", "-exportcert"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const fs::path home = programFiles / "Java" / (std::string("jdk-") + c.type);
    const fs::path store = makeRuntime(home, "mykey", kCertOne, c.type);
    ourCertificates({kCertOne, kCertTwo}, kCertTwo);
    EXPECT_EQ(javaStore.checkTrust(run), StoreState::notTrusted);  // the older certificate alone
    fs::remove(trace());
    markLog();
    EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::done);
    EXPECT_EQ(javaLines(), std::vector<std::string>{"java install certificate " + store.string()});
    EXPECT_EQ(entry(store), kThumbprintTwo);
    EXPECT_EQ(keytoolCommands(), c.firstCalls);
    EXPECT_EQ(javaStore.checkTrust(run), StoreState::trusted);

    fs::remove(trace());
    markLog();
    EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::done);
    EXPECT_EQ(javaLines(), std::vector<std::string>{"java install certificate " + store.string()});
    EXPECT_EQ(keytoolCommands(), c.secondCalls);
    EXPECT_EQ(entry(store), kThumbprintTwo);

    // Someone else's certificate under our alias (ours is the first alone).
    ourCertificates({kCertOne}, kCertOne);
    fs::remove(trace());
    markLog();
    EXPECT_EQ(javaStore.install(run).kind, StoreOutcome::Kind::done);
    EXPECT_EQ(javaLines(), std::vector<std::string>{"java install certificate " + store.string()});
    EXPECT_EQ(entry(store), kThumbprintTwo);
    const std::vector<std::string> calls = keytoolCommands();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "-delete"), 0) << testing::PrintToString(calls);
    EXPECT_EQ(javaStore.checkTrust(run), StoreState::othersInPlace);
    // A second runtime without our entry makes the store not trusted.
    makeRuntime(programFiles / "Java" / "jdk-empty");
    EXPECT_EQ(javaStore.checkTrust(run), StoreState::notTrusted);
    fs::remove_all(programFiles / "Java");
  }
}

}  // namespace
