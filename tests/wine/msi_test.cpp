// The x64 twin's Windows Installer package (build/windows-x64/Ardentix.msi)
// under Wine's msiexec, against the stand-in service and the Windows stand-in
// tools: the package installs the program and runs its silent installation,
// owns the Apps & features entry, runs the program's repair on its own
// repair, takes everything out again on removal but the per-user companion,
// which the program placed and the package did not, rolls back when the
// installation fails, and is replaced by a newer package in one step (and
// refuses to replace one). How the runs are set up: support/twin.hpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>

#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/twin.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_sandbox::namesIn;
using testing_sandbox::slurp;
using testing_sandbox::spit;
using testing_twin::kActiveSetupEntry;
using testing_wine::windowsPath;
using Calls = std::vector<std::vector<std::string>>;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
// ca-one.pem's SHA-1 fingerprint, as openssl x509 -fingerprint -sha1 prints it.
const std::string kThumbprintOne = "E15215A1299EA05C034E8FEA7ED1016872E27A08";
const std::string kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

fs::path builtPackage() { return testing_wine::x64Dir() / "Ardentix.msi"; }

// One property of a package, read on the Linux side with msitools.
std::string packageProperty(const fs::path& msi, const std::string& name) {
  testing_program::Process p("msiinfo", {"export", msi.string(), "Property"});
  std::string out;
  for (std::string line; !(line = p.readLine(std::chrono::seconds(20))).empty();) out += line;
  p.wait(std::chrono::seconds(20));
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(name + "\t", 0) == 0) return line.substr(name.size() + 1);
  }
  throw std::runtime_error("no property " + name + " in " + msi.string() + ": " + out);
}

// A value of a key in the prefix's registry (the 64-bit view) through Wine's
// reg; nothing when the key or the value is missing.
std::optional<std::string> registryValue(const std::string& key, const std::string& name) {
  std::string out = testing_wine::run("reg", {"query", key, "/v", name});
  std::smatch m;
  if (std::regex_search(out, m, std::regex("\\b" + name + "\\s+REG_\\w+\\s+([^\r\n]*)"))) return m[1].str();
  return std::nullopt;
}
// Wine's reg names a key it found on a line of its own (after an empty
// one), and answers "reg: Unable to find the specified registry key" otherwise.
bool registryKeyExists(const std::string& key) {
  return testing_wine::run("reg", {"query", key}).find("HKEY_LOCAL_MACHINE\\") != std::string::npos;
}

class Package : public testing_twin::Twin {
 protected:
  Package() { withDesktopShell = false; }

  void SetUp() override {
    Twin::SetUp();
    if (IsSkipped()) return;
    WINE_SKIP_UNLESS(builtPackage());
    clearProgramFolder();
  }

  void TearDown() override {
    // Whatever a failed test left installed goes, newest package first.
    for (auto it = m_used.rbegin(); it != m_used.rend(); ++it)
      if (registryKeyExists(kUninstall + packageProperty(*it, "ProductCode"))) (void)msiexec({"/x", *it, "/qn"});
    clearProgramFolder();
    Twin::TearDown();
  }

  static fs::path programFolder() { return systemDrive() / "Program Files" / "Kestrune"; }
  static void clearProgramFolder() { testing_sandbox::removeTree(programFolder()); }

  // Runs Wine's msiexec with `args` (a package path is given as its Linux
  // path) and a verbose log of its own; Windows' exit code, or -1 when it did
  // not end in time.
  long long msiexec(std::vector<std::string> args, const std::string& logName = "msiexec") {
    for (auto& a : args)
      if (a.size() > 4 && a.compare(a.size() - 4, 4, ".msi") == 0) {
        if (std::find(m_used.begin(), m_used.end(), fs::path(a)) == m_used.end()) m_used.push_back(a);
        a = windowsPath(a);
      }
    lastLog = box->root / (logName + "-" + std::to_string(++m_runs) + ".log");
    args.insert(args.end(), {"/l*v", windowsPath(lastLog)});
    auto run = testing_wine::start(testing_wine::systemFolder() / "msiexec.exe",
                                   {{"STANDIN_DIR", windowsPath(box->standins)}}, std::nullopt, args);
    auto code = run->exitCode(std::chrono::minutes(3));
    return code ? *code : -1;
  }

  // The msiexec log (UTF-16 when Wine writes it so) with its zero bytes
  // dropped, for failure messages and searches.
  std::string lastLogText() const {
    std::string text = slurp(lastLog);
    std::erase(text, '\0');
    return text;
  }

  // For a failure message: the program's log and the lines of msiexec's log
  // that name the program's actions or an error.
  std::string whatHappened() const {
    std::string out = "the program's log:\n" + slurp(programLog()) + "msiexec's log:\n";
    std::istringstream lines(lastLogText());
    for (std::string line; std::getline(lines, line);)
      if (line.find("InstallCa") != std::string::npos || line.find("RemoveCa") != std::string::npos ||
          line.find("RepairCa") != std::string::npos || line.find("rror") != std::string::npos ||
          line.find("return") != std::string::npos || line.find("Message type") != std::string::npos)
        out += line + "\n";
    return out;
  }

  void serveCertOne() {
    spit(box->root / "served.crt", kCertOne);
    service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  }

  static fs::path firefoxPrefs() { return systemDrive() / "Program Files" / "Mozilla Firefox" / "defaults" / "pref"; }
  static fs::path programLog() { return systemDrive() / "ProgramData" / "Kestrune" / "logs" / "ardentix.log"; }
  // The per-user companion, which the program places in its own folder under
  // the 32-bit program-files folder whoever installed it: for the x64
  // package that is not the package's folder.
  static fs::path companion() { return installedProgramFolder() / "ArdentixUser.exe"; }
  static fs::path builtCompanion() { return testing_wine::x64Dir() / "ArdentixUser.exe"; }
  static std::string companionStub(const std::string& step) {
    return "\"" + onC("Program Files (x86)/Kestrune/ArdentixUser.exe") + "\" " + step;
  }

  fs::path lastLog;

 private:
  std::vector<fs::path> m_used;
  int m_runs = 0;
};

TEST_F(Package, InstallsTheProgramRunsItsInstallationAndRemovesItAll) {
  serveCertOne();
  fs::create_directories(firefoxPrefs());
  const std::string productCode = packageProperty(builtPackage(), "ProductCode");

  ASSERT_EQ(msiexec({"/i", builtPackage().string(), "/qn"}, "install"), 0) << whatHappened();

  // The program in the 64-bit program-files folder, as built.
  EXPECT_TRUE(testing_wine::sameBytes(programFolder() / "Ardentix.exe", testing_wine::program()));
  // Its silent installation ran, knowing the package.
  const std::string last = onC("ProgramData/Kestrune/CA/kestrune-ca-last.crt");
  const std::string list = onC("ProgramData/Kestrune/CA/kestrune-ca-list.crt");
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-list.crt"), "\n" + kCertOne + "\n");
  const Calls calls = box->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"certutil", "-addstore", "Root", last}));
  EXPECT_EQ(testing_sandbox::inAnyOrder(calls),
            testing_sandbox::inAnyOrder(testing_sandbox::withBundleVariables(
                {{"certutil", "-addstore", "Root", last}, {"setx", "NODE_EXTRA_CA_CERTS", list, "/m"}},
                onC("ProgramData/Kestrune/CA/kestrune-ca-bundle-curl.crt"))));
  EXPECT_TRUE(fs::exists(firefoxPrefs() / "kestrune-trust-win-certs.js"));
  const std::string programLines = slurp(programLog());
  EXPECT_NE(programLines.find("program installed by its package"), std::string::npos) << programLines;
  EXPECT_NE(programLines.find("exit 0"), std::string::npos) << programLines;
  // msiexec's log names the action's command line.
  EXPECT_NE(lastLogText().find("InstallCa"), std::string::npos);

  // The package's entry in Apps & features, and the program's own not.
  EXPECT_EQ(registryValue(kUninstall + productCode, "DisplayName"), "Kestrune CA");
  EXPECT_EQ(registryValue("HKLM\\SOFTWARE\\Kestrune\\CA", "Package"), productCode);
  EXPECT_FALSE(registryKeyExists(kUninstall + "KestruneCA"));
  // The program's per-user part, registered for the users' sign-ins.
  EXPECT_TRUE(testing_wine::sameBytes(companion(), builtCompanion()));
  EXPECT_EQ(registryValue(kActiveSetupEntry, "StubPath"), companionStub("/install"));

  fs::remove(box->standins / "calls.log");
  ASSERT_EQ(msiexec({"/x", builtPackage().string(), "/qn"}, "remove"), 0) << whatHappened();

  EXPECT_EQ(box->calls(), (Calls{{"certutil", "-delstore", "Root", kThumbprintOne}}));
  EXPECT_FALSE(fs::exists(firefoxPrefs() / "kestrune-trust-win-certs.js"));
  EXPECT_EQ(caFilesLeft(), "");
  EXPECT_FALSE(fs::exists(programFolder() / "Ardentix.exe"));
  EXPECT_FALSE(registryKeyExists(kUninstall + productCode));
  EXPECT_EQ(registryValue("HKLM\\SOFTWARE\\Kestrune\\CA", "Package"), std::nullopt);
  // The companion stays, which the package did not install, and its entry
  // now starts its removal, for the users who have not signed in since.
  EXPECT_EQ(namesIn(installedProgramFolder()), std::vector<std::string>{"ArdentixUser.exe"});
  EXPECT_TRUE(testing_wine::sameBytes(companion(), builtCompanion()));
  EXPECT_EQ(registryValue(kActiveSetupEntry, "StubPath"), companionStub("/uninstall"));
  const std::string removalLines = slurp(programLog());
  EXPECT_NE(removalLines.find(", removal, quiet"), std::string::npos) << removalLines;
}

// Apps & features' Repair of the package (Windows Installer's repair,
// msiexec /f): the files put back, then the installed program's own repair
// in place of its installation, which puts back what was lost since.
TEST_F(Package, ItsRepairRunsTheInstalledProgramsRepair) {
  serveCertOne();
  fs::create_directories(firefoxPrefs());
  ASSERT_EQ(msiexec({"/i", builtPackage().string(), "/qn"}, "install"), 0) << whatHappened();
  ASSERT_TRUE(fs::exists(firefoxPrefs() / "kestrune-trust-win-certs.js"));

  fs::remove(firefoxPrefs() / "kestrune-trust-win-certs.js");
  fs::remove(programLog());
  // What msiexec /f sets: Wine's msiexec refuses /fomus here (1605 with the
  // package's path, 1 with its product code), and takes the properties.
  ASSERT_EQ(msiexec({"/i", builtPackage().string(), "REINSTALL=ALL", "REINSTALLMODE=omus", "/qn"}, "repair"), 0)
      << whatHappened();

  EXPECT_TRUE(fs::exists(firefoxPrefs() / "kestrune-trust-win-certs.js")) << whatHappened();
  const std::string lines = slurp(programLog());
  EXPECT_NE(lines.find(", repair, quiet"), std::string::npos) << lines;
  EXPECT_EQ(lines.find(", installation, quiet"), std::string::npos) << lines;
  EXPECT_TRUE(std::regex_search(lines, std::regex("repair: put back [a-z ,]*firefox"))) << lines;
  EXPECT_NE(lines.find("exit 0"), std::string::npos) << lines;
  EXPECT_NE(lastLogText().find("RepairCa"), std::string::npos);

  // The repaired package still removes itself whole.
  ASSERT_EQ(msiexec({"/x", builtPackage().string(), "/qn"}, "remove"), 0) << whatHappened();
  EXPECT_FALSE(registryKeyExists(kUninstall + packageProperty(builtPackage(), "ProductCode")));
  EXPECT_EQ(registryValue("HKLM\\SOFTWARE\\Kestrune\\CA", "Package"), std::nullopt);
}

TEST_F(Package, AFailedInstallationRollsTheWholePackageBack) {
  service.reset();  // nothing answers on the twin's port
  const std::string productCode = packageProperty(builtPackage(), "ProductCode");

  const long long code = msiexec({"/i", builtPackage().string(), "/qn"}, "install");
  // Windows' msiexec reports 1603 (fatal error); Wine's reports 1627 (a
  // function failed during execution) for the same failed action.
  EXPECT_TRUE(code == 1603 || code == 1627) << "exit code " << code << "\n" << whatHappened();
  std::cout << "[ msiexec ] a failed installation under Wine returned " << code << "\n";

  EXPECT_FALSE(fs::exists(programFolder() / "Ardentix.exe"));
  EXPECT_FALSE(fs::exists(companion()));
  EXPECT_FALSE(registryKeyExists(kUninstall + productCode));
  EXPECT_EQ(registryValue("HKLM\\SOFTWARE\\Kestrune\\CA", "Package"), std::nullopt);
  EXPECT_FALSE(fs::exists(caDir()));
  EXPECT_EQ(box->calls(), Calls{});
  // The program said why; the package's log shows the action that failed.
  const std::string programLines = slurp(programLog());
  EXPECT_NE(programLines.find("exit 1603"), std::string::npos) << programLines;
  EXPECT_NE(lastLogText().find("InstallCa"), std::string::npos);
}

TEST_F(Package, ANewerPackageReplacesTheOlderAndAnOlderOneIsRefused) {
  serveCertOne();
  // A second package from the same source and program, one version later.
  const std::string version = packageProperty(builtPackage(), "ProductVersion");
  const std::string newerVersion =
      version.substr(0, version.rfind('.') + 1) + std::to_string(std::stoi(version.substr(version.rfind('.') + 1)) + 1);
  const fs::path newer = box->root / "newer" / "Ardentix.msi";
  testing_program::Process make(
      "/usr/bin/python3",
      {std::string(SOURCE_DIR) + "/cmake/make_msi.py", "--wxs",
       std::string(SOURCE_DIR) + "/installer/package/ardentix.wxs", "--exe", testing_wine::program().string(), "--out",
       newer.string(), "--version", newerVersion, "--arch", "x64", "--commit", "newer", "--epoch", "0"});
  ASSERT_EQ(make.wait(std::chrono::seconds(120)), 0) << make.stderrText();
  const std::string olderCode = packageProperty(builtPackage(), "ProductCode");
  const std::string newerCode = packageProperty(newer, "ProductCode");
  ASSERT_NE(olderCode, newerCode);

  ASSERT_EQ(msiexec({"/i", builtPackage().string(), "/qn"}, "older"), 0) << whatHappened();
  fs::remove(box->standins / "calls.log");
  ASSERT_EQ(msiexec({"/i", newer.string(), "/qn"}, "newer"), 0) << whatHappened();

  // One product, the newer, with the CA in the stores.
  EXPECT_FALSE(registryKeyExists(kUninstall + olderCode));
  EXPECT_EQ(registryValue(kUninstall + newerCode, "DisplayVersion"), newerVersion);
  EXPECT_EQ(registryValue("HKLM\\SOFTWARE\\Kestrune\\CA", "Package"), newerCode);
  EXPECT_TRUE(fs::exists(programFolder() / "Ardentix.exe"));
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
  // Windows hands the older package's removal UPGRADINGPRODUCTCODE, and its
  // removal action then leaves the stores alone (release.msi_tables holds
  // that condition). Wine's RemoveExistingProducts removes the older package
  // with REMOVE=ALL alone, so here its removal may run first; either way the
  // newer package's installation comes last and puts the CA back.
  const std::string last = onC("ProgramData/Kestrune/CA/kestrune-ca-last.crt");
  const std::string list = onC("ProgramData/Kestrune/CA/kestrune-ca-list.crt");
  const Calls installed = testing_sandbox::inAnyOrder(testing_sandbox::withBundleVariables(
      {{"certutil", "-addstore", "Root", last}, {"setx", "NODE_EXTRA_CA_CERTS", list, "/m"}},
      onC("ProgramData/Kestrune/CA/kestrune-ca-bundle-curl.crt")));
  Calls calls = box->calls();
  if (calls.size() == installed.size() + 1 &&
      calls[0] == std::vector<std::string>{"certutil", "-delstore", "Root", kThumbprintOne}) {
    std::cout << "[ msiexec ] Wine's upgrade ran the older package's removal action\n";
    calls.erase(calls.begin());
  }
  EXPECT_EQ(testing_sandbox::inAnyOrder(calls), installed) << "all calls: " << ::testing::PrintToString(box->calls());

  // The older package over the newer: refused with the reason, nothing changed.
  fs::remove(box->standins / "calls.log");
  const long long refused = msiexec({"/i", builtPackage().string(), "/qn"}, "downgrade");
  EXPECT_NE(refused, 0);
  std::cout << "[ msiexec ] an older package over a newer one under Wine returned " << refused << "\n";
  // Windows shows the launch condition's message; Wine's log names the
  // newer product that the upgrade search found.
  EXPECT_NE(lastLogText().find("NEWERVERSIONDETECTED = " + newerCode), std::string::npos) << whatHappened();
  EXPECT_FALSE(registryKeyExists(kUninstall + olderCode));
  EXPECT_EQ(registryValue("HKLM\\SOFTWARE\\Kestrune\\CA", "Package"), newerCode);
  EXPECT_EQ(box->calls(), Calls{});

  ASSERT_EQ(msiexec({"/x", newer.string(), "/qn"}, "remove"), 0) << whatHappened();
  EXPECT_FALSE(registryKeyExists(kUninstall + newerCode));
  EXPECT_FALSE(fs::exists(programFolder() / "Ardentix.exe"));
  EXPECT_EQ(caFilesLeft(), "");
}

}  // namespace
