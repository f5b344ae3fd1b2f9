// The repair of the real program (--repair --quiet) after an installation:
// stores that came later get the CA, a store that lost it gets it back, a
// certificate the service rolled out since is taken up, a service that
// cannot be reached is no failure while the CA files are there, and with
// everything in place no tool that writes runs. After a removal it does
// nothing at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "installer/exit_codes.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

namespace fs = std::filesystem;
using testing_program::Process;
using testing_sandbox::slurp;
using testing_sandbox::spit;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
const std::string kCertTwo = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");
const std::string kPublicBundle = slurp(std::string(UI_DEST_DIR) + "/curl-cacert.crt");
// The fixtures' SHA-1 fingerprints, as keytool -list -v prints them.
constexpr const char* kSha1One = "E1:52:15:A1:29:9E:A0:5C:03:4E:8F:EA:7E:D1:01:68:72:E2:7A:08";
constexpr const char* kSha1Two = "95:DE:A3:1F:82:00:16:40:90:0C:6D:4E:AC:5A:17:CA:3D:96:6F:E5";
constexpr const char* kSystemJavaStore = "/etc/ssl/certs/java/cacerts";
constexpr const char* kRealKeytool = "/usr/bin/keytool";

class Repair : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kRealKeytool) || !fs::exists(kSystemJavaStore) || !fs::exists("/usr/bin/git"))
      GTEST_SKIP() << "keytool, the system's Java trust store or git is missing (scripts/install-deps.sh)";
    serve(kCertOne);
    // git, through a wrapper that logs each of its calls.
    traced(box.tools / "git", "/usr/bin/git", gitTrace());
  }

  // A silent run of the real program with `args`: its exit status; what it
  // printed into `out`.
  int quiet(const std::vector<std::string>& args, std::string* out = nullptr) {
    Process p(testing_program::programPath(), args, box.env(service.host()));
    auto status = p.wait(std::chrono::seconds(180));
    EXPECT_TRUE(status) << "the program did not end";
    if (out != nullptr) *out = p.drainOutput();
    return status.value_or(-1);
  }

  // The line a silent repair printed before its outcome: the repair's last.
  static std::string lastLine(const std::string& out) {
    const std::string outcome = "\noutcome: ";
    const std::size_t end = out.rfind(outcome);
    if (end == std::string::npos) return "(no outcome) " + out;
    const std::size_t start = out.rfind('\n', end - 1);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
  }

  void serve(const std::string& certificate) {
    spit(box.root / "served.crt", certificate);
    service.configure(nlohmann::json{{"cert", {{"bodyFile", (box.root / "served.crt").string()}}}}.dump());
  }

  // `path` runs `real` after logging its arguments, a line per call, to `trace`.
  static void traced(const fs::path& path, const std::string& real, const fs::path& trace) {
    spit(path, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>'" + trace.string() + "'\nexec " + real + " \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  // A Java runtime under Program Files\Java: a copy of the system's trust
  // store, and the real keytool behind a wrapper that logs each call.
  fs::path addJava(const std::string& name) const {
    const fs::path home = box.drive / "Program Files" / "Java" / name;
    fs::create_directories(home / "lib" / "security");
    fs::copy_file(kSystemJavaStore, home / "lib" / "security" / "cacerts");
    fs::create_directories(home / "bin");
    traced(home / "bin" / "keytool.exe", kRealKeytool, keytoolTrace());
    return home / "lib" / "security" / "cacerts";
  }

  // What the runtime's store holds under our alias, as keytool lists it.
  static std::string javaEntry(const fs::path& store) {
    Process p(kRealKeytool, {"-list", "-v", "-alias", "mykey", "-storepass", "changeit", "-keystore", store.string()});
    (void)p.wait(std::chrono::seconds(60));
    return p.drainOutput();
  }

  // The calls of `trace` that change something, one line each.
  static std::vector<std::string> writes(const fs::path& trace, const std::vector<std::string>& words) {
    std::vector<std::string> found;
    std::istringstream lines(slurp(trace));
    for (std::string line; std::getline(lines, line);)
      for (const std::string& word : words)
        if (line.find(word) != std::string::npos) found.push_back(line);
    return found;
  }
  // Of the stand-ins: certutil's additions and every setx.
  std::vector<std::string> standInWrites() const {
    std::vector<std::string> found;
    for (const auto& call : box.calls())
      if ((call[0] == "certutil" && call.size() > 1 && call[1] == "-addstore") || call[0] == "setx")
        found.push_back(testing::PrintToString(call));
    return found;
  }
  std::vector<std::string> keytoolWrites() const { return writes(keytoolTrace(), {"-importcert", "-delete"}); }
  std::vector<std::string> gitWrites() const {
    std::vector<std::string> found;
    for (const std::string& line : writes(gitTrace(), {"config --global"}))
      if (line.find("--get") == std::string::npos) found.push_back(line);
    return found;
  }
  void forgetCalls() const {
    for (const fs::path& trace : {box.standins / "calls.log", keytoolTrace(), gitTrace()}) spit(trace, "");
  }

  // The desktop user's (root's own, here) global git setting.
  std::string gitSetting() const {
    Process p("/usr/bin/git", {"config", "--file", (box.home / ".gitconfig").string(), "--get", "http.sslCAInfo"});
    (void)p.wait(std::chrono::seconds(30));
    std::string out = p.drainOutput();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  fs::path caDir() const { return box.drive / "ProgramData" / "Kestrune" / "CA"; }
  fs::path listFile() const { return caDir() / "kestrune-ca-list.crt"; }
  fs::path lastFile() const { return caDir() / "kestrune-ca-last.crt"; }
  fs::path bundleFile() const { return caDir() / "kestrune-ca-bundle-curl.crt"; }
  fs::path driveFolder() const { return box.localAppData / "Google" / "Drive"; }
  fs::path keytoolTrace() const { return box.root / "keytool.trace"; }
  fs::path gitTrace() const { return box.root / "git.trace"; }

  testing_sandbox::Sandbox box;
  testing_service::StandInService service;
};

// Stores that come after the installation (a Java runtime, a Drive profile,
// Thunderbird), a git setting the user dropped and the program's copy that
// was deleted are set by the repair,
// which names them; the stores still in place are only read. A second
// repair finds everything in place and runs no tool that writes.
TEST_F(Repair, PutsTheCaIntoStoresThatCameLaterAndASecondRepairWritesNothing) {
  ASSERT_EQ(quiet({"/quiet"}), kExitDone);
  ASSERT_EQ(gitSetting(), bundleFile().string());
  const std::string bundle = slurp(bundleFile());

  const fs::path javaStore = addJava("jdk-21");
  fs::create_directories(driveFolder() / "second");
  const fs::path thunderbird = box.addThunderbird();
  Process unset("/usr/bin/git", {"config", "--file", (box.home / ".gitconfig").string(), "--unset", "http.sslCAInfo"});
  ASSERT_EQ(unset.wait(std::chrono::seconds(30)), 0);
  const fs::path copy = box.drive / "Program Files (x86)" / "Kestrune" / "Ardentix.exe";
  ASSERT_TRUE(fs::remove(copy));
  forgetCalls();

  std::string out;
  ASSERT_EQ(quiet({"--repair", "--quiet"}, &out), kExitDone) << out;
  EXPECT_EQ(lastLine(out), "repair: put back program, git, java, google drive, thunderbird") << out;
  EXPECT_TRUE(fs::exists(copy));
  for (const std::string& line :
       std::vector<std::string>{"git install certificate", "java install certificate " + javaStore.string(),
                                "google drive, profile second", "thunderbird install certificate"})
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(gitSetting(), bundleFile().string());
  EXPECT_NE(javaEntry(javaStore).find(kSha1One), std::string::npos) << javaEntry(javaStore);
  EXPECT_EQ(slurp(driveFolder() / "second" / "cacerts"), bundle);
  EXPECT_TRUE(fs::exists(thunderbird / "kestrune-trust-win-certs.js"));
  // The root store, Node.js and the CA files were in place: read, not set.
  EXPECT_EQ(standInWrites(), std::vector<std::string>{});
  EXPECT_EQ(slurp(bundleFile()), bundle);

  forgetCalls();
  ASSERT_EQ(quiet({"/Repair", "/Quiet"}, &out), kExitDone) << out;
  EXPECT_EQ(lastLine(out), "repair: nothing to put back") << out;
  EXPECT_EQ(out.find("install certificate"), std::string::npos) << out;
  EXPECT_EQ(standInWrites(), std::vector<std::string>{});
  EXPECT_EQ(keytoolWrites(), std::vector<std::string>{});
  EXPECT_EQ(gitWrites(), std::vector<std::string>{});
}

// A certificate the service rolled out since the installation goes into the
// list beside the old one, becomes the last file and the bundle's, and
// reaches every store, the root store and Java included; then the stores
// are in place again.
TEST_F(Repair, TakesUpANewCertificateIntoTheCaFilesAndEveryStore) {
  const fs::path javaStore = addJava("jdk-21");
  ASSERT_EQ(quiet({"/quiet"}), kExitDone);
  ASSERT_NE(javaEntry(javaStore).find(kSha1One), std::string::npos);
  serve(kCertTwo);
  forgetCalls();

  std::string out;
  ASSERT_EQ(quiet({"/repair", "/quiet"}, &out), kExitDone) << out;
  const std::string list = slurp(listFile());
  EXPECT_NE(list.find(kCertOne), std::string::npos);
  EXPECT_NE(list.find(kCertTwo), std::string::npos);
  EXPECT_EQ(slurp(lastFile()), kCertTwo);
  const std::string bundle = slurp(bundleFile());
  EXPECT_EQ(bundle, kPublicBundle + "\n" + list);
  EXPECT_EQ(lastLine(out),
            "repair: put back ca files, program, windows, nodejs, git, java, google drive, openssl, aws, gcloud, "
            "firefox policy, thunderbird policy, scheduled repair")
      << out;
  // certutil added the new certificate.
  EXPECT_TRUE(fs::exists(box.standins / "root-store" / "95DEA31F82001640900C6D4EAC5A17CA3D966FE5"));
  const std::vector<std::string> changes = standInWrites();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(),
            testing::PrintToString(std::vector<std::string>{"certutil", "-addstore", "Root", lastFile().string()}));
  EXPECT_EQ(slurp(driveFolder() / "user_default" / "cacerts"), bundle);
  EXPECT_EQ(gitSetting(), bundleFile().string());
  // Java's entry of the old certificate gave way to the new one.
  const std::vector<std::string> writes = keytoolWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find("-delete"), std::string::npos);
  EXPECT_NE(writes[1].find("-importcert"), std::string::npos);
  EXPECT_NE(writes[1].find(lastFile().string()), std::string::npos);
  EXPECT_NE(javaEntry(javaStore).find(kSha1Two), std::string::npos) << javaEntry(javaStore);
  EXPECT_EQ(javaEntry(javaStore).find(kSha1One), std::string::npos) << javaEntry(javaStore);

  forgetCalls();
  ASSERT_EQ(quiet({"/repair", "/quiet"}, &out), kExitDone) << out;
  EXPECT_EQ(lastLine(out), "repair: nothing to put back") << out;
  EXPECT_EQ(standInWrites(), std::vector<std::string>{});
}

// Someone else's choice where ours would go (git naming another roots file,
// Drive for desktop's value naming another file) is left as it is, by a
// repair and by a new certificate alike; once that file is gone, the
// setting trusts nothing and the repair takes it over.
TEST_F(Repair, LeavesSomeoneElsesFileInPlaceAndTakesOverOneThatIsGone) {
  box.addDriveForDesktop();
  ASSERT_EQ(quiet({"/quiet"}), kExitDone);
  const fs::path theirs = box.root / "their-roots.pem";
  spit(theirs, kCertTwo);
  Process set("/usr/bin/git",
              {"config", "--file", (box.home / ".gitconfig").string(), "http.sslCAInfo", theirs.string()});
  ASSERT_EQ(set.wait(std::chrono::seconds(30)), 0);
  spit(box.registryKey("SOFTWARE/Google/DriveFS") / "TrustedRootCertsFile", theirs.string());

  std::string out;
  for (const std::string& served : {kCertOne, kCertTwo}) {
    serve(served);
    ASSERT_EQ(quiet({"/repair", "/quiet"}, &out), kExitDone) << out;
    EXPECT_EQ(out.find("git install certificate"), std::string::npos) << out;
    EXPECT_EQ(out.find("google drive for desktop"), std::string::npos) << out;
    EXPECT_EQ(gitSetting(), theirs.string());
    EXPECT_EQ(box.registryValue("SOFTWARE/Google/DriveFS", "TrustedRootCertsFile"), theirs.string());
  }

  fs::remove(theirs);
  ASSERT_EQ(quiet({"/repair", "/quiet"}, &out), kExitDone) << out;
  EXPECT_EQ(lastLine(out), "repair: put back git, google drive for desktop") << out;
  EXPECT_EQ(gitSetting(), bundleFile().string());
  EXPECT_EQ(box.registryValue("SOFTWARE/Google/DriveFS", "TrustedRootCertsFile"), bundleFile().string());
}

// With the service out of reach, the repair goes on from the CA files an
// installation left: a Drive trust file that was deleted comes back, and the
// run succeeds.
TEST_F(Repair, GoesOnFromTheCaFilesWhenTheServiceCannotBeReached) {
  ASSERT_EQ(quiet({"/quiet"}), kExitDone);
  const std::string bundle = slurp(bundleFile());
  const std::string list = slurp(listFile());
  fs::remove(driveFolder() / "user_default" / "cacerts");
  service.stop();
  forgetCalls();

  std::string out;
  ASSERT_EQ(quiet({"--repair", "--quiet"}, &out), kExitDone) << out;
  EXPECT_NE(out.find("repair: the download failed, going on from the CA files\n"), std::string::npos) << out;
  EXPECT_EQ(lastLine(out), "repair: put back google drive") << out;
  EXPECT_EQ(slurp(driveFolder() / "user_default" / "cacerts"), bundle);
  EXPECT_EQ(slurp(listFile()), list);
  EXPECT_EQ(slurp(lastFile()), kCertOne);
  EXPECT_EQ(standInWrites(), std::vector<std::string>{});
}

// The root store's failure ends a repair as it ends an installation: 1603,
// the installation's error, no store after it set and no last line.
TEST_F(Repair, ARootStoreThatRefusesEndsTheRunAsAnInstallationsDoes) {
  ASSERT_EQ(quiet({"/quiet"}), kExitDone);
  fs::remove(driveFolder() / "user_default" / "cacerts");
  box.answer("certutil", "CertUtil: -addstore command FAILED", 5);  // -verifystore fails too: not trusted

  std::string out;
  EXPECT_EQ(quiet({"--repair", "--quiet"}, &out), kExitFailed & 0xFF) << out;
  EXPECT_NE(out.find("outcome: error install certificate."), std::string::npos) << out;
  EXPECT_EQ(out.find("repair: "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(driveFolder() / "user_default" / "cacerts"));
}

// After a removal the repair finds no installation: it downloads nothing,
// runs no tool and puts nothing back, and says so.
TEST_F(Repair, AfterARemovalDoesNothingAndSaysSo) {
  const fs::path javaStore = addJava("jdk-21");
  ASSERT_EQ(quiet({"/quiet"}), kExitDone);
  ASSERT_EQ(quiet({"/uninstall", "/quiet"}), kExitDone);
  ASSERT_EQ(javaEntry(javaStore).find(kSha1One), std::string::npos);
  service.reset();
  forgetCalls();

  std::string out;
  ASSERT_EQ(quiet({"--repair", "--quiet"}, &out), kExitDone) << out;
  EXPECT_EQ(lastLine(out), "repair: nothing installed, nothing to do") << out;
  EXPECT_EQ(service.requestedTargets(), std::vector<std::string>{});
  EXPECT_TRUE(box.calls().empty());
  EXPECT_EQ(slurp(keytoolTrace()), "");
  EXPECT_EQ(gitSetting(), "");
  EXPECT_FALSE(fs::exists(lastFile()));
  EXPECT_FALSE(fs::exists(listFile()));
  EXPECT_FALSE(fs::exists(driveFolder() / "user_default" / "cacerts"));
  EXPECT_FALSE(fs::exists(box.drive / "Program Files (x86)" / "Kestrune" / "Ardentix.exe"));
  EXPECT_EQ(javaEntry(javaStore).find(kSha1One), std::string::npos);
}

// The window's repair: the status screen's address, and the "repair" action
// that starts the run as "install" does, once.
TEST_F(Repair, TheWindowOpensOnTheRepairAndItsActionRunsIt) {
  ASSERT_EQ(quiet({"/quiet"}), kExitDone);
  fs::create_directories(driveFolder() / "second");
  testing_program::RunningProgram p(box.env(service.host()), {}, {"/repair"});
  EXPECT_TRUE(p.urlLine.ends_with("/index.html#repair\n")) << p.urlLine;
  testing_wizard::post(p.port, "repair");
  const nlohmann::json info = testing_wizard::waitForFinish(p.port);
  ASSERT_FALSE(info.at("log").empty()) << info.dump();
  EXPECT_EQ(info.at("log").back(), "repair: put back google drive") << info.dump();
  EXPECT_EQ(info.at("error"), "") << info.dump();
  EXPECT_EQ(slurp(driveFolder() / "second" / "cacerts"), slurp(bundleFile()));
}

}  // namespace
