// Whole installation runs of the real program in a sandbox, against the
// stand-in service and stand-in Windows tools: the CA files byte for byte, the
// log line by line, and what each tool was asked to do.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "installer/exit_codes.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_program::RunningProgram;
using testing_program::waitFor;
using testing_sandbox::inAnyOrder;
using testing_sandbox::slurp;
using testing_sandbox::spit;
using testing_sandbox::withBundleVariables;
using Calls = std::vector<std::vector<std::string>>;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
const std::string kCertTwo = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");
const std::string kPublicBundle = slurp(std::string(UI_DEST_DIR) + "/curl-cacert.crt");
constexpr const char* kFirefoxPreference =
    "/* Allows Firefox reading Windows certificates */\npref(\"security.enterprise_roots.enabled\", true);";

class Install : public ::testing::Test {
 public:
  testing_sandbox::Sandbox box;
  testing_service::StandInService service;

  fs::path caDir() const { return box.drive / "ProgramData" / "Kestrune" / "CA"; }
  fs::path listFile() const { return caDir() / "kestrune-ca-list.crt"; }
  fs::path lastFile() const { return caDir() / "kestrune-ca-last.crt"; }
  fs::path bundleFile() const { return caDir() / "kestrune-ca-bundle-curl.crt"; }
  fs::path driveFolder() const { return box.localAppData / "Google" / "Drive"; }
  std::string downloadLine() const {
    return "download certificate from https://" + service.host() + "/kestrune-ca.crt";
  }

  void serve(const std::string& certificate) {
    spit(box.root / "served.crt", certificate);
    service.configure(json{{"cert", {{"bodyFile", (box.root / "served.crt").string()}}}}.dump());
  }

  // One run in a fresh program process; the final record.
  json run() { return run(service.host()); }
  json run(const std::string& serviceHost) {
    RunningProgram p(box.env(serviceHost));
    json info = testing_wizard::runInstallation(p.port);
    lastStdout = p.process.drainOutput();
    return info;
  }

  // The log of a run that completed every step on a bare sandbox: no Google
  // Drive for desktop, Thunderbird or Python either.
  std::vector<std::string> bareLog() const {
    return {downloadLine(),
            "program installed",
            "windows install certificate",
            "",
            "nodejs install certificate",
            "",
            "",
            "",
            "google drive, profile user_default",
            "",
            "",
            "",
            "openssl install certificate",
            "aws install certificate",
            "gcloud install certificate",
            "firefox policy install certificate",
            "thunderbird policy install certificate",
            "",
            "scheduled repair install certificate"};
  }

  std::string lastStdout;
};

bool readOnly(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

TEST_F(Install, FirstRunOnACleanMachine) {
  serve(kCertOne);
  json info = run();
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(info.at("log").get<std::vector<std::string>>(), bareLog());

  std::string list = "\n" + kCertOne + "\n";
  EXPECT_EQ(slurp(listFile()), list);
  EXPECT_EQ(slurp(lastFile()), kCertOne);
  EXPECT_EQ(slurp(bundleFile()), kPublicBundle + "\n" + list);
  for (auto& e : fs::directory_iterator(caDir())) EXPECT_TRUE(e.is_regular_file()) << e.path();
  EXPECT_EQ(std::distance(fs::directory_iterator(caDir()), {}), 3);

  // No Google Drive: an empty default profile is made and gets the bundle, read-only.
  fs::path trust = driveFolder() / "user_default" / "cacerts";
  EXPECT_EQ(slurp(trust), kPublicBundle + "\n" + list);
  EXPECT_TRUE(readOnly(trust));

  const Calls expected = withBundleVariables({{"certutil", "-addstore", "Root", lastFile().string()},
                                              {"setx", "NODE_EXTRA_CA_CERTS", listFile().string(), "/m"}},
                                             bundleFile().string());
  const Calls calls = box.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), expected.front());  // the root store first; the later stores at once
  EXPECT_EQ(inAnyOrder(calls), inAnyOrder(expected));
  // Nothing of Drive for desktop's setting is made where it is not installed.
  EXPECT_FALSE(fs::exists(box.registryKey("SOFTWARE/Google")));
  // Firefox's and Thunderbird's policy, which needs neither installed.
  for (const char* application : {"Firefox", "Thunderbird"})
    EXPECT_EQ(box.registryValue(std::string("SOFTWARE/Policies/Mozilla/") + application + "/Certificates",
                                "ImportEnterpriseRoots"),
              std::string("\x01\0\0\0", 4))
        << application;
  // The program's own copy, and its entry in Apps & features that starts it.
  const fs::path copy = box.drive / "Program Files (x86)" / "Kestrune" / "Ardentix.exe";
  EXPECT_EQ(slurp(copy), slurp(testing_program::programPath()));
  const std::string entry = "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KestruneCA";
  EXPECT_EQ(box.registryValue(entry, "DisplayName"), "Kestrune CA");
  EXPECT_EQ(box.registryValue(entry, "UninstallString"), "\"" + copy.string() + "\" /uninstall");
  EXPECT_EQ(box.registryValue(entry, "QuietUninstallString"), "\"" + copy.string() + "\" /uninstall /quiet");
  // Its Modify runs the copy's repair; Windows' own Repair stays off.
  EXPECT_EQ(box.registryValue(entry, "ModifyPath"), "\"" + copy.string() + "\" /repair");
  EXPECT_EQ(box.registryValue(entry, "NoModify"), std::string("\0\0\0\0", 4));
  EXPECT_EQ(box.registryValue(entry, "NoRepair"), std::string("\x01\0\0\0", 4));
  // One debug line per log line, the last showing the whole record.
  EXPECT_NE(lastStdout.find("{[" + downloadLine() +
                            " program installed windows install certificate  nodejs install certificate"
                            "    google drive, profile user_default   ]  false}\n"),
            std::string::npos)
      << lastStdout;
}

// The per-user companion beside the copy is the one this program carries,
// put over an older one; only a newer copy that is kept keeps its own
// companion too. Either way the Active Setup entry starts it.
TEST_F(Install, TheCompanionBesideTheCopyIsTheCarriedOneUnlessANewerCopyIsKept) {
  serve(kCertOne);
  const fs::path folder = box.drive / "Program Files (x86)" / "Kestrune";
  const fs::path built =
      fs::path(testing_program::programPath()).parent_path() / "generated" / "ardentix-user.stripped";
  const struct {
    const char* installedVersion;
    bool keptAsItWas;
  } cases[] = {{"99.0.0", true}, {"0.0.1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installedVersion);
    fs::create_directories(folder);
    // The marker the stand-in reads a copy's version from, put together here.
    spit(folder / "Ardentix.exe", std::string("ARDENTIX-") + "VERSION=" + c.installedVersion + '\0');
    spit(folder / "ArdentixUser.exe", std::string("the companion of version ") + c.installedVersion);
    const std::string planted = slurp(folder / "ArdentixUser.exe");
    ASSERT_EQ(run().at("error"), "");
    const std::string placed = slurp(folder / "ArdentixUser.exe");
    EXPECT_TRUE(placed == (c.keptAsItWas ? planted : slurp(built))) << placed.size() << " bytes there";
    EXPECT_EQ(box.registryValue("SOFTWARE/Microsoft/Active Setup/Installed Components/KestruneCA", "StubPath"),
              "\"" + (folder / "ArdentixUser.exe").string() + "\" /install");
  }
}

// The program started from a folder its user may write, and while its
// wizard is open the running file renamed and another program put under its
// name (one of a higher version), or the file deleted: the copy placed in
// the program-files folder is the running program's own bytes, of its own
// version, and the Apps & features entry starts that copy.
TEST_F(Install, TheCopyIsTheRunningProgramWhateverIsPutUnderTheNameItWasStartedBy) {
  serve(kCertOne);
  const fs::path downloads = box.root / "Downloads";
  const fs::path started = downloads / "Ardentix.exe";
  const fs::path copy = box.drive / "Program Files (x86)" / "Kestrune" / "Ardentix.exe";
  // The stand-in reads a copy's version from this marker, put together here.
  const std::string planted = "#!/bin/sh\n# ARDENTIX-" + std::string("VERSION=99.0.0\nexit 0\n");
  const struct {
    const char* name;
    void (*change)(const fs::path& started, const std::string& planted);
  } cases[] = {
      {"renamed, another put under its name",
       [](const fs::path& at, const std::string& other) {
         fs::rename(at, at.parent_path() / "Ardentix.old");
         spit(at, other);
         fs::permissions(at, fs::perms::owner_all);
       }},
      {"deleted", [](const fs::path& at, const std::string&) { fs::remove(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_sandbox::removeTree(downloads);
    testing_sandbox::removeTree(copy.parent_path());
    fs::create_directories(downloads);
    fs::copy_file(testing_program::programPath(), started);
    testing_program::Process p(started.string(), {}, box.env(service.host()));
    const std::string urlLine = p.readLine();
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(urlLine.rfind(prefix, 0), 0u) << urlLine << p.stderrText();
    const auto port = static_cast<unsigned short>(std::stoi(urlLine.substr(prefix.size())));

    c.change(started, planted);
    ASSERT_EQ(testing_wizard::runInstallation(port).at("error"), "");
    EXPECT_TRUE(slurp(copy) == slurp(testing_program::programPath())) << slurp(copy).size() << " bytes copied";
    const std::string entry = "SOFTWARE/Microsoft/Windows/CurrentVersion/Uninstall/KestruneCA";
    EXPECT_EQ(box.registryValue(entry, "UninstallString"), "\"" + copy.string() + "\" /uninstall");
    std::smatch version;
    const std::string log = slurp(box.drive / "ProgramData" / "Kestrune" / "logs" / "ardentix.log");
    ASSERT_TRUE(std::regex_search(log, version, std::regex("Ardentix ([0-9][0-9.]*), installation"))) << log;
    EXPECT_EQ(box.registryValue(entry, "DisplayVersion"), version[1].str());
    (void)testing_http::fetch(port, "POST", "/shutdown", testing_http::pageHeaders());
    EXPECT_TRUE(p.wait());
  }
}

TEST_F(Install, RunsWithTheSameAndThenANewCertificate) {
  serve(kCertOne);
  run();
  auto listTime = fs::last_write_time(listFile());
  std::string list = slurp(listFile());
  fs::remove(lastFile());

  json again = run();  // same certificate
  EXPECT_EQ(again.at("error"), "");
  EXPECT_EQ(slurp(listFile()), list);
  EXPECT_EQ(fs::last_write_time(listFile()), listTime);
  EXPECT_EQ(slurp(lastFile()), kCertOne);
  EXPECT_EQ(slurp(bundleFile()), kPublicBundle + "\n" + list);

  serve(kCertTwo);
  json renewed = run();
  EXPECT_EQ(renewed.at("error"), "");
  std::string both = "\n" + kCertOne + "\n\n" + kCertTwo + "\n";
  EXPECT_EQ(slurp(listFile()), both);
  EXPECT_EQ(slurp(lastFile()), kCertTwo);
  EXPECT_EQ(slurp(bundleFile()), kPublicBundle + "\n" + both);
  EXPECT_EQ(slurp(driveFolder() / "user_default" / "cacerts"), kPublicBundle + "\n" + both);
}

TEST_F(Install, ListMergeIsByExactBytes) {
  // A listed certificate without its final line feed still counts as present;
  // the same certificate with CR LF line ends counts as new.
  std::string crlf;
  for (char c : kCertOne) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  spit(listFile(), "\n" + kCertOne + "\n");
  serve(kCertOne.substr(0, kCertOne.size() - 1));
  run();
  EXPECT_EQ(slurp(listFile()), "\n" + kCertOne + "\n");
  serve(crlf);
  run();
  EXPECT_EQ(slurp(listFile()), "\n" + kCertOne + "\n\n" + crlf + "\n");
}

// A loopback address that nothing listens on: bound by the system's choice,
// then released.
std::string unusedHost() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
}

// Every file and folder under `root`, relative to it.
std::set<std::string> treeOf(const fs::path& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

// The same without the program's own log folder (Kestrune/logs), which every
// start of the program makes.
std::set<std::string> caTreeOf(const fs::path& root) {
  std::set<std::string> out = treeOf(root);
  std::erase_if(out, [](const std::string& p) { return p.starts_with("Kestrune/logs"); });
  return out;
}

// A failed download ends the run with its error before any file is written
// or tool called: on a bare machine no CA folder appears, and a list already
// there is left as it was, the folder holding nothing else.
TEST_F(Install, DownloadFailuresStopTheRunBeforeAnyFile) {
  struct Case {
    const char* name;
    json cert;      // the stand-in's settings for the certificate route
    bool answered;  // a reply came: the download line is logged
    bool noService = false;
  } cases[] = {
      {"no service at all", json::object(), false, true},
      {"no answer", {{"mode", "close"}}, false},
      {"404", {{"status", 404}, {"body", kCertOne}}, true},
      {"500", {{"status", 500}, {"body", "oops"}}, true},
      {"500 with a certificate", {{"status", 500}, {"body", kCertOne}}, true},
      {"201", {{"status", 201}, {"body", kCertOne}}, true},
      {"HTML 200 without the marker", {{"body", "<html>captive portal</html>"}, {"contentType", "text/html"}}, true},
      {"body cut short", {{"mode", "cut"}, {"body", kCertOne}}, true},
      {"eleven redirects", {{"redirects", 11}, {"body", kCertOne}}, false},
  };
  const std::string listed = "\n" + kCertTwo + "\n";
  for (auto& c : cases) {
    for (bool bare : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (bare ? ", bare machine" : ", a certificate listed"));
      fs::remove_all(box.drive / "ProgramData");
      fs::remove(box.standins / "calls.log");
      if (!bare) spit(listFile(), listed);
      service.reset();
      service.configure(json{{"cert", c.cert}}.dump());
      json info = run(c.noService ? unusedHost() : service.host());
      json log = c.answered ? json::array({downloadLine()}) : json();
      EXPECT_EQ(info, (json{{"log", log}, {"error", "error download certificate"}, {"finish", true}}));
      if (bare) {
        EXPECT_EQ(caTreeOf(box.drive / "ProgramData"), std::set<std::string>{"Kestrune"});
      } else {
        EXPECT_EQ(caTreeOf(box.drive / "ProgramData"),
                  (std::set<std::string>{"Kestrune", "Kestrune/CA", "Kestrune/CA/kestrune-ca-list.crt"}));
        EXPECT_EQ(slurp(listFile()), listed);
      }
      EXPECT_TRUE(box.calls().empty());
      EXPECT_FALSE(fs::exists(driveFolder()));
    }
  }
}

TEST_F(Install, ARedirectChainIsFollowedAndTheLineNamesTheAddressAsked) {
  service.configure(json{{"cert", {{"redirects", 10}, {"body", kCertOne}}}}.dump());
  json info = run();
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(info.at("log")[0], downloadLine());
  EXPECT_EQ(slurp(lastFile()), kCertOne);
}

TEST_F(Install, ARootStoreRefusalEndsTheRunAfterTheDownloadLine) {
  serve(kCertOne);
  box.answer("certutil", "CertUtil: -addstore command FAILED: 0x80070005 (WIN32: 5)\n", 5);
  fs::create_directories(box.drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref");
  json info = run();
  EXPECT_EQ(info.at("error"), "error install certificate.");
  EXPECT_EQ(info.at("log"), json::array({downloadLine(), "program installed"}));
  EXPECT_EQ(box.calls(), (Calls{{"certutil", "-addstore", "Root", lastFile().string()}}));
  EXPECT_TRUE(fs::is_empty(box.drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref"));
  EXPECT_FALSE(fs::exists(driveFolder()));
  EXPECT_EQ(slurp(lastFile()), kCertOne);  // the CA files were written before
}

TEST_F(Install, FirefoxUnderBothRootsGetsThePreferenceFile) {
  serve(kCertOne);
  fs::path x86 = box.drive / "Program Files (x86)" / "Mozilla Firefox" / "defaults" / "pref";
  fs::path x64 = box.drive / "Program Files" / "Mozilla Firefox" / "defaults" / "pref";
  fs::create_directories(x86);
  fs::create_directories(x64);
  spit(x64 / "kestrune-trust-win-certs.js", "an older, longer preference file that must be replaced whole\n");
  // An installation without its pref folder counts as absent.
  fs::create_directories(box.drive / "Program Files" / "Mozilla Firefox" / "defaults" / "other");
  json info = run();
  auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], "firefox install certificate");
  EXPECT_EQ(log[4], "firefox install certificate");
  EXPECT_EQ(log[5], "nodejs install certificate");
  for (auto& folder : {x86, x64}) {
    EXPECT_EQ(slurp(folder / "kestrune-trust-win-certs.js"), kFirefoxPreference);
    EXPECT_EQ(fs::file_size(folder / "kestrune-trust-win-certs.js"), 98u);
  }
}

}  // namespace

namespace {

TEST_F(Install, RealGitAndComposerAreConfiguredWithTheBundle) {
  serve(kCertOne);
  box.addTool("git", "/usr/bin/git");
  box.addTool("composer", "/usr/bin/composer");
  box.addTool("php", "/usr/bin/php");  // composer's interpreter, found through PATH
  json info = run();
  auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[5], "git install certificate");
  EXPECT_EQ(log[6], "composer install certificate");

  testing_program::Process gitConfig("/usr/bin/git", {"config", "--global", "http.sslCAInfo"}, box.env(""));
  EXPECT_EQ(gitConfig.readLine(), bundleFile().string() + "\n");
  json composerConfig = json::parse(slurp(box.home / ".composer" / "config.json"));
  EXPECT_EQ(composerConfig.at("config").at("cafile"), bundleFile().string());
}

TEST_F(Install, ToolsThatFailTheirConfigurationAreSkipped) {
  serve(kCertOne);
  // A git that exits non-zero whatever it is asked; composer missing altogether.
  spit(box.tools / "git", "#!/bin/sh\necho \"$@\" >> \"$STANDIN_DIR/git-args\"\nexit 3\n");
  fs::permissions(box.tools / "git", fs::perms::owner_all);
  json info = run();
  auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[5], "");
  EXPECT_EQ(log[6], "");
  // Asked once, for the setting itself: no --version first.
  EXPECT_EQ(slurp(box.standins / "git-args"), "config --global http.sslCAInfo " + bundleFile().string() + "\n");
}

// A Java home whose bin/keytool.exe is the stand-in tool.
void makeJavaHome(const fs::path& home, bool nestedStore, bool withKeytool = true) {
  fs::path store = nestedStore ? home / "jre" / "lib" / "security" : home / "lib" / "security";
  fs::create_directories(store);
  spit(store / "cacerts", "keystore");
  if (withKeytool) {
    fs::create_directories(home / "bin");
    fs::create_symlink(fs::path(FIXTURES_DIR) / "bin" / "standin", home / "bin" / "keytool.exe");
  }
}

TEST_F(Install, JavaHomesAreTriedInTheirFixedOrder) {
  serve(kCertOne);
  fs::path x64Java = box.drive / "Program Files" / "Java";
  fs::path x86Java = box.drive / "Program Files (x86)" / "Java";
  makeJavaHome(x64Java / "jre1.8.0_211", false);
  makeJavaHome(x64Java / "jdk-17", true);  // only a nested store
  makeJavaHome(x64Java / "Zulu", false);   // upper case sorts first
  makeJavaHome(x64Java / "broken", false, /*withKeytool=*/false);
  spit(x64Java / "not-a-home.txt", "a file in the Java folder");
  makeJavaHome(x86Java / "jre7", false);
  makeJavaHome(box.localAppData / "Degoo" / "jre", false);
  makeJavaHome(box.drive / "Program Files" / "Android" / "Android Studio" / "jre" / "jre", false);

  json info = run();
  auto store = [](const fs::path& home) { return (home / "lib" / "security" / "cacerts").string(); };
  std::vector<std::string> expectedStores = {
      store(box.localAppData / "Degoo" / "jre"),
      store(x86Java / "jre7"),
      store(x64Java / "Zulu"),
      (x64Java / "jdk-17" / "jre" / "lib" / "security" / "cacerts").string(),
      store(x64Java / "jre1.8.0_211"),
      store(box.drive / "Program Files" / "Android" / "Android Studio" / "jre" / "jre"),
  };
  std::vector<std::string> javaLines;
  for (auto& line : info.at("log")) {
    std::string s = line;
    if (s.rfind("java install certificate ", 0) == 0) javaLines.push_back(s.substr(25));
  }
  EXPECT_EQ(javaLines, expectedStores);

  // The runtimes' keytools run at once: their calls in any order.
  Calls keytoolCalls;
  for (auto& c : box.calls())
    if (c[0] == "keytool.exe") keytoolCalls.push_back(c);
  Calls expectedCalls;
  for (const std::string& store : expectedStores)
    expectedCalls.push_back({"keytool.exe", "-J-XX:+IgnoreUnrecognizedVMOptions", "-J-XX:TieredStopAtLevel=1",
                             "-J-XX:+UseSerialGC", "-importcert", "-noprompt", "-trustcacerts", "-storepass",
                             "changeit", "-file", lastFile().string(), "-keystore", store});
  EXPECT_EQ(inAnyOrder(keytoolCalls), inAnyOrder(expectedCalls));
}

TEST_F(Install, KeytoolFailuresCountOnlyWhenTheEntryAlreadyExists) {
  serve(kCertOne);
  makeJavaHome(box.drive / "Program Files" / "Java" / "jdk", false);
  struct Case {
    const char* output;
    int exitCode;
    bool logged;
  } cases[] = {
      {"Certificate was added to keystore\n", 0, true},
      {"keytool error: java.lang.Exception: Certificate not imported, alias <mykey> already exists\n", 1, true},
      {"keytool error: java.io.IOException: Keystore was tampered with, or password was incorrect\n", 1, false},
      {"Already Exists\n", 1, false},
  };
  for (auto& c : cases) {
    box.answer("keytool.exe", c.output, c.exitCode);
    json info = run();
    bool logged = false, emptyLine = false;
    auto log = info.at("log").get<std::vector<std::string>>();
    ASSERT_EQ(log.size(), 19u) << c.output << info.dump() << slurp(box.standins / "calls.log")
                               << fs::exists(box.standins / "certutil.rc");
    logged = log[7].rfind("java install certificate ", 0) == 0;
    emptyLine = log[7].empty();
    EXPECT_EQ(logged, c.logged) << c.output;
    EXPECT_EQ(emptyLine, !c.logged) << c.output;
  }
}

TEST_F(Install, RealKeytoolImportsTheCertificateAndLaterFindsItThere) {
  serve(kCertOne);
  fs::path home = box.drive / "Program Files" / "Java" / "jdk-test";
  fs::create_directories(home / "lib" / "security");
  fs::create_directories(home / "bin");
  fs::create_symlink("/usr/bin/keytool", home / "bin" / "keytool.exe");
  fs::path store = home / "lib" / "security" / "cacerts";
  {
    testing_program::Process seed("/usr/bin/keytool",
                                  {"-importcert", "-noprompt", "-alias", "seed", "-storepass", "changeit", "-file",
                                   std::string(FIXTURES_DIR) + "/certs/ca-two.pem", "-keystore", store.string()});
    ASSERT_EQ(seed.wait(std::chrono::seconds(60)), 0) << seed.stderrText();
  }
  std::string line = "java install certificate " + store.string();
  json first = run();
  EXPECT_EQ(first.at("log")[7], line);
  json second = run();  // keytool now says the entry already exists
  EXPECT_EQ(second.at("log")[7], line);

  testing_program::Process list("/usr/bin/keytool", {"-list", "-storepass", "changeit", "-keystore", store.string()});
  std::string listing = list.drainOutput();
  list.wait(std::chrono::seconds(60));
  listing += list.drainOutput();
  EXPECT_NE(listing.find("mykey"), std::string::npos) << listing;
  EXPECT_NE(listing.find("seed"), std::string::npos) << listing;
}

}  // namespace

namespace {

std::vector<std::uint32_t> processesRunning(const fs::path& exe) {
  std::vector<std::uint32_t> pids;
  for (auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe) pids.push_back(static_cast<std::uint32_t>(std::stoul(e.path().filename())));
  }
  return pids;
}

void killAll(const fs::path& exe) {
  for (auto pid : processesRunning(exe)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// A stand-in of a desktop client, started from `exe` (a copy of a program that
// runs until it is killed); whatever a run leaves of it goes with the test.
class RunningClient {
 public:
  explicit RunningClient(const fs::path& exe) : m_exe(exe) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(FOREVER_PATH, exe);
    m_original = std::make_unique<testing_program::Process>(exe.string(), std::vector<std::string>{});
  }
  ~RunningClient() { killAll(m_exe); }
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;

  bool running() const {
    return waitFor([&] { return !processesRunning(m_exe).empty(); }, std::chrono::seconds(20));
  }
  // The process started here, not one a run started again.
  testing_program::Process& process() { return *m_original; }

 private:
  fs::path m_exe;
  std::unique_ptr<testing_program::Process> m_original;
};

TEST_F(Install, GoogleDriveProfilesGetTheBundleAndTheClientIsRestarted) {
  serve(kCertOne);
  fs::create_directories(driveFolder() / "alpha");
  fs::create_directories(driveFolder() / "Profile B");
  spit(driveFolder() / "stray-file", "not a profile");
  spit(driveFolder() / "alpha" / "cacerts", "an old bundle that is already read-only");
  fs::permissions(driveFolder() / "alpha" / "cacerts", fs::perms::owner_read);

  // The client, and a process whose name differs only in case.
  fs::path client = box.root / "Google Drive" / "googledrivesync.exe";
  RunningClient started(client);
  RunningClient other(box.root / "Google Drive" / "GoogleDriveSync.exe");
  ASSERT_TRUE(started.running()) << "the client did not start";

  json info = run();
  auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_EQ(log.size(), 21u) << info.dump();
  std::vector<std::string> profiles(log.begin() + 8, log.begin() + 11);
  EXPECT_EQ(profiles, (std::vector<std::string>{"google drive, profile Profile B", "google drive, profile alpha",
                                                "google drive, profile user_default"}));
  std::string bundle = kPublicBundle + "\n\n" + kCertOne + "\n";
  for (const char* profile : {"Profile B", "alpha", "user_default"}) {
    EXPECT_EQ(slurp(driveFolder() / profile / "cacerts"), bundle) << profile;
    EXPECT_TRUE(readOnly(driveFolder() / profile / "cacerts")) << profile;
  }
  EXPECT_EQ(slurp(driveFolder() / "stray-file"), "not a profile");

  // Ended, and started again from its path (once per profile: each restart
  // ends the one before, and the last is the one still running). The run
  // does not wait for the ended ones to go, so they may still be listed a
  // moment; no process is started after the run has finished.
  EXPECT_EQ(started.process().wait(std::chrono::seconds(20)), -SIGKILL);
  std::vector<std::uint32_t> running;
  EXPECT_TRUE(waitFor([&] { return (running = processesRunning(client)).size() == 1; }, std::chrono::seconds(20)))
      << running.size() << " clients running";
  EXPECT_TRUE(other.process().running());
}

TEST_F(Install, AProfileWhoseTrustFileCannotBeWrittenEndsTheStepSilently) {
  serve(kCertOne);
  fs::create_directories(driveFolder() / "a-first");
  fs::create_directories(driveFolder() / "b-blocked" / "cacerts");  // a folder where the file should be
  fs::create_directories(driveFolder() / "c-later");
  spit(driveFolder() / "c-later" / "cacerts", "old");
  json info = run();
  EXPECT_EQ(info.at("error"), "");
  auto log = info.at("log").get<std::vector<std::string>>();
  ASSERT_EQ(log.size(), 19u);  // the step stopped after its first profile; the stores after it ran
  EXPECT_EQ(log[8], "google drive, profile a-first");
  EXPECT_EQ(log[9], "");
  EXPECT_EQ(slurp(driveFolder() / "c-later" / "cacerts"), "old");
  EXPECT_FALSE(fs::exists(driveFolder() / "user_default" / "cacerts"));
}

}  // namespace

namespace {

// Killing the program at any moment of a run never leaves the list shorter:
// it holds the old certificates, or the old ones and the new one. The CA
// files are written after the download line is logged and before certutil is
// called, so a kill while the download is held keeps the old list, one once
// certutil has been called finds the new one, and kills in between land
// while the files are written.
TEST_F(Install, AKilledRunNeverLosesListedCertificates) {
  // A long list makes the write take long enough to be hit.
  std::string old;
  while (old.size() < (32u << 20)) old += "\n" + kCertTwo + "\n";
  spit(listFile(), old);
  serve(kCertOne);
  const std::string updated = old + "\n" + kCertOne + "\n";
  // How long the files take here (from the download line to certutil); the
  // kills in between are spread over that time.
  auto downloaded = [](unsigned short port) {
    return !json::parse(testing_wizard::post(port, "get-installation-info").body).at("log").is_null();
  };
  std::chrono::steady_clock::duration writing{};
  {
    testing_program::RunningProgram p(box.env(service.host()));
    testing_wizard::post(p.port, "install");
    ASSERT_TRUE(waitFor([&] { return downloaded(p.port); }, std::chrono::seconds(60)));
    auto started = std::chrono::steady_clock::now();
    ASSERT_FALSE(box.callsOnce(1, std::chrono::seconds(60)).empty());  // certutil, the first tool
    writing = std::chrono::steady_clock::now() - started;
    testing_wizard::waitForFinish(p.port);
  }
  ASSERT_EQ(slurp(listFile()), updated);

  enum When { kDownloadHeld, kWriting, kCertutilCalled };
  const char* const whenNames[] = {"while the download is held", "while the files are written",
                                   "once certutil is called"};
  std::vector<std::pair<When, int>> kills{{kDownloadHeld, 0}, {kCertutilCalled, 0}};
  constexpr int kSpread = 10;
  for (int i = 0; i < kSpread; ++i) kills.push_back({kWriting, i});
  int hitOld = 0, hitNew = 0;
  for (auto [when, step] : kills) {
    SCOPED_TRACE(std::string("a kill ") + whenNames[when] + ", " + std::to_string(step));
    spit(listFile(), old);
    fs::remove(box.standins / "calls.log");
    service.reset();
    serve(kCertOne);
    if (when == kDownloadHeld) service.configure(R"({"cert": {"delay": 60}})");
    testing_program::RunningProgram p(box.env(service.host()));
    testing_wizard::post(p.port, "install");
    if (when == kDownloadHeld) {
      ASSERT_TRUE(waitFor([&] { return !service.requestedTargets().empty(); }, std::chrono::seconds(60)));
    } else if (when == kCertutilCalled) {
      ASSERT_FALSE(box.callsOnce(1, std::chrono::seconds(60)).empty());
    } else {
      ASSERT_TRUE(waitFor([&] { return downloaded(p.port); }, std::chrono::seconds(60), std::chrono::milliseconds(1)));
      std::this_thread::sleep_for(writing * step / kSpread);  // a moment of the write, not an event to wait for
    }
    p.process.kill(SIGKILL);
    p.process.wait();
    std::string now = slurp(listFile());
    ASSERT_GE(now.size(), old.size());
    ASSERT_TRUE(now == old || now == updated) << now.size() << " bytes";
    if (when == kDownloadHeld) {
      EXPECT_TRUE(now == old) << "the list changed before the download ended";
    }
    if (when == kCertutilCalled) {
      EXPECT_TRUE(now == updated) << "the list was not written before certutil was called";
    }
    (now == old ? hitOld : hitNew)++;
  }
  std::cout << "kills: " << kills.size() << "; the old list after " << hitOld << ", the new one after " << hitNew
            << "\n";
}

}  // namespace

namespace {

// Faults in a run past the download (download failures are above): whatever
// fails, the record ends finished with the right error text (or none) and
// lines, and the list of certificates loses nothing.
TEST_F(Install, FaultsNeverLoseListedCertificates) {
  struct Case {
    const char* name;
    std::function<void(Install&)> inject;
    const char* error;
    std::size_t lines;
    bool listed = true;  // a certificate is listed before the run
  };
  const std::string hugeOutput(8u << 20, 'x');
  std::vector<Case> cases = {
      {"slow trickle", [](Install& t) { t.service.configure(R"({"cert": {"mode": "slow"}})"); }, "", 19},
      // The system's ProgramData is a file: the CA folders cannot be made, and
      // the run ends before any store is given a file that is not there.
      {"CA folder cannot be created",
       [](Install& t) { spit(t.box.drive / "ProgramData", "a file where the folder should be"); },
       "error install certificate.", 1, false},
      {"list file is a folder", [](Install& t) { fs::create_directories(t.listFile() / "x"); }, "", 19, false},
      {"certutil fails", [](Install& t) { t.box.answer("certutil", "denied\n", 5); }, "error install certificate.", 2},
      {"setx prints megabytes and fails", [&](Install& t) { t.box.answer("setx", hugeOutput, 1); }, "", 19},
      {"trust file cannot be written",
       [](Install& t) { fs::create_directories(t.driveFolder() / "user_default" / "cacerts"); }, "", 18},
  };
  const std::string listed = "\n" + kCertTwo + "\n";
  int faults = 0, listsChecked = 0, listsShortened = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(box.drive);
    fs::remove_all(box.standins);
    fs::remove_all(box.tools);
    fs::create_directories(box.standins);
    fs::create_directories(box.tools);
    fs::create_directories(box.localAppData);
    service.reset();
    serve(kCertOne);
    if (c.listed) spit(listFile(), listed);
    c.inject(*this);
    json info = run();
    ++faults;
    EXPECT_EQ(info.at("finish"), true);
    EXPECT_EQ(info.at("error"), c.error);
    EXPECT_EQ(info.at("log").size(), c.lines);
    if (c.listed) {
      ++listsChecked;
      std::string now = slurp(listFile());
      if (now.substr(0, listed.size()) != listed) ++listsShortened;
      EXPECT_EQ(now.substr(0, listed.size()), listed);
    }
  }
  EXPECT_GT(listsChecked, 0);
  std::cout << "faults injected: " << faults << "; lists checked after the run: " << listsChecked
            << ", with listed certificates lost: " << listsShortened << "\n";
}

// A small file system mounted at a folder for one test, unmounted at its end.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : m_at(at) {
    fs::create_directories(at);
    m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }
  // Writes into a filler file until the disk has no room left.
  void fill() const {
    std::FILE* f = std::fopen((m_at / "filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(512, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    std::FILE* probe = std::fopen((m_at / "probe").c_str(), "wb");
    const bool room = probe != nullptr && std::fputc('x', probe) != EOF && std::fflush(probe) == 0;
    if (probe != nullptr) std::fclose(probe);
    ASSERT_FALSE(room) << "the disk at " << m_at << " still takes a byte";
    fs::remove(m_at / "probe");
  }

 private:
  fs::path m_at;
  bool m_mounted = false;
};

// A new certificate that cannot be recorded (the system drive's ProgramData
// full) ends a silent run as a failed installation before any store is set:
// certutil, setx and keytool would otherwise be given the old certificate
// while the service signs with the new one. The files stay as they were.
TEST_F(Install, ANewCertificateThatCannotBeRecordedEndsTheRunBeforeAnyStore) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs as a full disk needs root";
  SmallDisk disk(box.drive / "ProgramData");
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  makeJavaHome(box.drive / "Program Files" / "Java" / "jre1.8.0_211", false);

  serve(kCertOne);
  ASSERT_EQ(run().at("error"), "");
  const std::string list = slurp(listFile());
  const std::string last = slurp(lastFile());
  ASSERT_EQ(last, kCertOne);
  std::set<std::string> tools;
  for (const auto& call : box.calls()) tools.insert(call.front());
  ASSERT_EQ(tools, (std::set<std::string>{"certutil", "keytool.exe", "setx"}));  // every stand-in is in place
  fs::remove(box.standins / "calls.log");

  disk.fill();
  serve(kCertTwo);
  testing_program::Process p(testing_program::programPath(), {"--quiet"}, box.env(service.host()));
  EXPECT_EQ(p.wait(std::chrono::seconds(120)), kExitFailed & 0xFF);
  const std::string out = p.drainOutput();
  EXPECT_NE(out.find("error install certificate."), std::string::npos) << out;
  EXPECT_EQ(out.find("outcome: done"), std::string::npos) << out;
  EXPECT_EQ(slurp(listFile()), list);
  EXPECT_EQ(slurp(lastFile()), last);
  EXPECT_TRUE(box.calls().empty()) << slurp(box.standins / "calls.log");

  // A repair takes up a new certificate as an installation does, and fails
  // the same way: it only asked the stores (before taking up the CA files).
  testing_program::Process repair(testing_program::programPath(), {"--repair", "--quiet"}, box.env(service.host()));
  EXPECT_EQ(repair.wait(std::chrono::seconds(120)), kExitFailed & 0xFF);
  const std::string repaired = repair.drainOutput();
  EXPECT_NE(repaired.find("error install certificate."), std::string::npos) << repaired;
  EXPECT_EQ(slurp(listFile()), list);
  EXPECT_EQ(slurp(lastFile()), last);
  for (const auto& call : box.calls())
    EXPECT_TRUE(call.front() != "setx" && std::find(call.begin(), call.end(), "-addstore") == call.end() &&
                std::find(call.begin(), call.end(), "-importcert") == call.end())
        << testing::PrintToString(call);
  fs::remove(box.standins / "calls.log");

  // The same certificate again, on the same full disk: nothing new to record,
  // and the run goes on.
  serve(kCertOne);
  testing_program::Process again(testing_program::programPath(), {"--quiet"}, box.env(service.host()));
  EXPECT_EQ(again.wait(std::chrono::seconds(120)), kExitDone);
  EXPECT_FALSE(box.calls().empty());
}

// A list file that is a link (here to a process's memory, whose bytes cannot
// be read) is never followed, nor lost: it is moved aside, as it stands, and
// the run goes on with a list of its own.
TEST_F(Install, AListThatIsALinkIsMovedAsideAndNeverFollowed) {
  serve(kCertOne);
  fs::create_directories(caDir());
  fs::create_symlink("/proc/self/mem", listFile());
  json info = run();
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(info.at("log").get<std::vector<std::string>>(), bareLog());
  EXPECT_FALSE(fs::is_symlink(listFile()));
  EXPECT_EQ(slurp(listFile()), "\n" + kCertOne + "\n");
  int aside = 0;
  for (const auto& e : fs::directory_iterator(caDir()))
    if (e.path().filename().string().starts_with("kestrune-ca-list.crt.aside-")) {
      ++aside;
      EXPECT_EQ(fs::read_symlink(e.path()), "/proc/self/mem");
    }
  EXPECT_EQ(aside, 1);
  EXPECT_EQ(slurp(lastFile()), kCertOne);
  EXPECT_EQ(slurp(bundleFile()), kPublicBundle + "\n\n" + kCertOne + "\n");
  EXPECT_EQ(box.calls().front(), (std::vector<std::string>{"certutil", "-addstore", "Root", lastFile().string()}));
}

}  // namespace

namespace {

// Google Drive for desktop, Thunderbird and Python, each present: its
// setting is made and its line logged, in the order of the stores.
TEST_F(Install, DriveForDesktopThunderbirdAndPythonGetTheirSettings) {
  serve(kCertOne);
  box.addDriveForDesktop();
  const fs::path x86 = box.addThunderbird("Program Files (x86)");
  const fs::path x64 = box.addThunderbird("Program Files");
  box.addPythonOnPath();

  // A running client of Drive for desktop.
  fs::path client = box.root / "Drive File Stream" / "GoogleDriveFS.exe";
  RunningClient started(client);
  ASSERT_TRUE(started.running()) << "the client did not start";

  json info = run();
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(info.at("log").get<std::vector<std::string>>(),
            (std::vector<std::string>{downloadLine(),
                                      "program installed",
                                      "windows install certificate",
                                      "",
                                      "nodejs install certificate",
                                      "",
                                      "",
                                      "",
                                      "google drive, profile user_default",
                                      "google drive for desktop install certificate",
                                      "thunderbird install certificate",
                                      "thunderbird install certificate",
                                      "python install certificate",
                                      "openssl install certificate",
                                      "aws install certificate",
                                      "gcloud install certificate",
                                      "firefox policy install certificate",
                                      "thunderbird policy install certificate",
                                      "",
                                      "scheduled repair install certificate"}));

  EXPECT_EQ(box.registryValue("SOFTWARE/Google/DriveFS", "TrustedRootCertsFile"), bundleFile().string());
  for (const fs::path& prefs : {x86, x64}) EXPECT_EQ(slurp(prefs / "kestrune-trust-win-certs.js"), kFirefoxPreference);
  EXPECT_EQ(box.machineVariable("REQUESTS_CA_BUNDLE"), bundleFile().string());
  // certutil first, for the Windows root store; the later stores at once.
  const Calls calls = box.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"certutil", "-addstore", "Root", lastFile().string()}));
  const Calls expected = withBundleVariables({{"certutil", "-addstore", "Root", lastFile().string()},
                                              {"setx", "NODE_EXTRA_CA_CERTS", listFile().string(), "/m"},
                                              {"setx", "REQUESTS_CA_BUNDLE", bundleFile().string(), "/m"}},
                                             bundleFile().string());
  EXPECT_EQ(inAnyOrder(calls), inAnyOrder(expected));
  EXPECT_FALSE(fs::exists(box.tools / "python.exe.ran"));

  // The client was ended and started again from its path, once.
  EXPECT_EQ(started.process().wait(std::chrono::seconds(20)), -SIGKILL);
  std::vector<std::uint32_t> running;
  EXPECT_TRUE(waitFor([&] { return (running = processesRunning(client)).size() == 1; }, std::chrono::seconds(20)))
      << running.size() << " clients running";
}

// Drive for desktop recognised by its settings key alone; a value naming a
// roots file of someone else's stays, and the line says so.
TEST_F(Install, DriveForDesktopByItsKeyAndAValueThatStays) {
  serve(kCertOne);
  box.addDriveForDesktop(/*programFolder=*/false, /*settingsKey=*/true);
  json info = run();
  EXPECT_EQ(info.at("log")[9], "google drive for desktop install certificate") << info.dump();
  EXPECT_EQ(box.registryValue("SOFTWARE/Google/DriveFS", "TrustedRootCertsFile"), bundleFile().string());

  const fs::path theirs = box.root / "corporate-roots.pem";
  spit(theirs, kCertTwo);
  spit(box.registryKey("SOFTWARE/Google/DriveFS") / "TrustedRootCertsFile", theirs.string());
  info = run();
  EXPECT_EQ(info.at("log")[9], "google drive for desktop: left as it is, names another file") << info.dump();
  EXPECT_EQ(info.at("log").size(), 19u);
  EXPECT_EQ(box.registryValue("SOFTWARE/Google/DriveFS", "TrustedRootCertsFile"), theirs.string());
}

}  // namespace
