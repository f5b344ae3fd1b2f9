// The 64-bit twin under Wine as an installed program: its silent mode, the
// copy of itself in the program-files folder and its Apps & features entry,
// whose quiet removal command takes everything out again but the per-user
// companion beside it, the companion's Active Setup entry and the runs of its
// command lines, the status check's exit code, one run at a time across
// programs, and a CA folder that someone else's object stands in for, moved
// aside while its holder keeps it open.
// How the runs are set up: support/twin.hpp.
//
// Wine keeps no descriptors and has one session: the rights of the folders
// and of the lock, and a run in another session, are not shown here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "installer/scheduled_tasks.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/twin.hpp"
#include "support/wine.hpp"
#include "support/wizard.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_sandbox::namesIn;
using testing_sandbox::slurp;
using testing_sandbox::spit;
using testing_twin::kActiveSetupEntry;
using testing_twin::kUninstallEntry;
using testing_wine::windowsPath;
using Calls = std::vector<std::vector<std::string>>;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
// ca-one.pem's SHA-1 fingerprint, as openssl x509 -fingerprint -sha1 prints it.
const std::string kThumbprintOne = "E15215A1299EA05C034E8FEA7ED1016872E27A08";

// A registry value as Wine's reg shows it: its type and its data as text
// (a DWORD as "0x…").
struct RegistryValue {
  std::string type;
  std::string data;
  bool operator==(const RegistryValue&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RegistryValue& v) { return out << v.type << " " << v.data; }

// Every value of `key` in the prefix's registry (the 64-bit view); nothing
// when the key is missing. Wine's reg names a key it found on a line of its
// own (after an empty one), then a value a line: name, type, data, four spaces apart.
std::optional<std::map<std::string, RegistryValue>> registryKey(const std::string& key) {
  const std::string out = testing_wine::run("reg", {"query", key});
  if (out.find("HKEY_LOCAL_MACHINE\\") == std::string::npos) return std::nullopt;
  std::map<std::string, RegistryValue> values;
  static const std::regex line("^ {4}(\\S+) {4}(REG_[A-Z_]+) {4}(.*?)\r?$");
  std::istringstream lines(out);
  std::smatch m;
  for (std::string text; std::getline(lines, text);)
    if (std::regex_match(text, m, line)) values[m[1]] = {m[2], m[3]};
  return values;
}

// The first word of a command line as Windows takes it (quoted or not) and
// the rest.
std::pair<std::string, std::string> splitCommandLine(const std::string& line) {
  if (!line.empty() && line.front() == '"') {
    const auto close = line.find('"', 1);
    if (close == std::string::npos) return {line.substr(1), ""};
    return {line.substr(1, close - 1), line.substr(close + 1)};
  }
  const auto space = line.find(' ');
  return {line.substr(0, space), space == std::string::npos ? "" : line.substr(space)};
}

// The stamp the program keeps in the Active Setup entry of the bundle it
// hands the users: its CRC-32 in eight hex digits, and its size.
std::string bundleStamp(const std::string& bundle) {
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bundle.data()), static_cast<uInt>(bundle.size()));
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%zu", crc, bundle.size());
  return text;
}

class Installed : public testing_twin::Twin {
 protected:
  Installed() { withDesktopShell = false; }

  void SetUp() override {
    Twin::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    spit(box->root / "served.crt", kCertOne);
    service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  }

  void TearDown() override {
    if (box) {
      if (m_trusted) testing_wine::distrustRoot(fs::path(FIXTURES_DIR) / "certs" / "ca-one.pem");
      if (m_variableSet) {
        json remove = json::array();
        for (const auto& [name, file] : variables()) remove.push_back({{"op", "machine-env-remove"}, {"name", name}});
        (void)testing_wine::probe(remove, box->root);
      }
    }
    Twin::TearDown();
  }

  static fs::path programFolder() { return installedProgramFolder(); }
  static fs::path copy() { return programFolder() / "Ardentix.exe"; }
  // The per-user companion as placed beside the copy, and as built (what the
  // program carries).
  static fs::path companion() { return programFolder() / "ArdentixUser.exe"; }
  static fs::path builtCompanion() { return testing_wine::x64Dir() / "ArdentixUser.exe"; }
  static fs::path programLog() { return systemDrive() / "ProgramData" / "Kestrune" / "logs" / "ardentix.log"; }

  // A silent run of the built twin with `args`: its Windows exit code, or -1
  // when it did not end within three minutes.
  long long quietRun(const std::vector<std::string>& args) {
    auto run = testing_wine::start(testing_wine::program(), env(), display->display(), args);
    auto code = run->exitCode(std::chrono::minutes(3));
    return code ? *code : -1;
  }

  // Starts `line` as it is written, as Windows starts a command line kept in
  // the registry (fixtures/win/with_env.exe --line), with the runs'
  // environment; its Windows exit code, or -1 when it did not end in time.
  long long runCommandLine(const std::string& line) {
    const fs::path codeFile = box->root / "command-line.code";
    std::vector<std::string> args{(testing_wine::fixturesDir() / "with_env.exe").string(), "--exit-code-to",
                                  windowsPath(codeFile)};
    for (const auto& [name, value] : env()) args.push_back(name + "=" + value.value_or(""));
    args.insert(args.end(), {"--line", line});
    testing_program::Process run(testing_wine::kWine, args, testing_wine::wineEnv(display->display()));
    if (!run.wait(std::chrono::minutes(3))) return -1;
    std::ifstream in(codeFile);
    long long code = -1;
    return in >> code ? code : -1;
  }

  // What the real certutil and setx would have done at the installation,
  // which their stand-ins only log: the CA in the machine's Root store and
  // the machine variable set. Undone after the test.
  void completeTheToolsWork() {
    testing_wine::trustRoot(fs::path(FIXTURES_DIR) / "certs" / "ca-one.pem");
    m_trusted = true;
    json ops = json::array();
    for (const auto& [name, file] : variables())
      ops.push_back({{"op", "machine-env-set"}, {"name", name}, {"value", onC("ProgramData/Kestrune/CA/" + file)}});
    json set = testing_wine::probe(ops, box->root);
    m_variableSet = true;
    for (const json& result : set) ASSERT_EQ(result.at("error"), 0) << set.dump();
  }

  // The machine variables setx was asked for (its stand-in sets none), and
  // the CA file each names.
  static std::vector<std::pair<std::string, std::string>> variables() {
    return {{"NODE_EXTRA_CA_CERTS", "kestrune-ca-list.crt"},
            {"SSL_CERT_FILE", "kestrune-ca-bundle-curl.crt"},
            {"AWS_CA_BUNDLE", "kestrune-ca-bundle-curl.crt"},
            {"CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE", "kestrune-ca-bundle-curl.crt"}};
  }

  // The program's version, as its log's start line names it.
  static std::string loggedVersion() {
    std::smatch m;
    const std::string log = slurp(programLog());
    return std::regex_search(log, m, std::regex("Ardentix ([0-9][0-9.]*), ")) ? m[1].str() : std::string();
  }

  // The pending renames of the next restart, as the session manager keeps them.
  static std::string pendingRenames() {
    return testing_wine::run("reg", {"query", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager", "/v",
                                     "PendingFileRenameOperations"});
  }

 private:
  bool m_trusted = false;
  bool m_variableSet = false;
};

TEST_F(Installed, TheQuietInstallationRegistersTheCopyWhoseQuietUninstallStringRemovesEverything) {
  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());

  // The copy of the running program, in its own folder.
  EXPECT_TRUE(testing_wine::sameBytes(copy(), testing_wine::program()));
  const std::string copyPath = onC("Program Files (x86)/Kestrune/Ardentix.exe");
  const std::string quoted = "\"" + copyPath + "\"";
  const std::string version = loggedVersion();
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+(\\.[0-9]+)+"))) << version;
  char size[24];  // "0x" and up to 16 hex digits
  std::snprintf(size, sizeof size, "0x%llx",
                static_cast<unsigned long long>((fs::file_size(testing_wine::program()) + 1023) / 1024));
  const auto entry = registryKey(kUninstallEntry);
  ASSERT_TRUE(entry) << "no " << kUninstallEntry << ": " << testing_wine::run("reg", {"query", kUninstallEntry})
                     << testing_wine::run("reg",
                                          {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"});
  EXPECT_EQ(*entry, (std::map<std::string, RegistryValue>{
                        {"DisplayName", {"REG_SZ", "Kestrune CA"}},
                        {"Publisher", {"REG_SZ", "Kestrune"}},
                        {"DisplayVersion", {"REG_SZ", version}},
                        {"DisplayIcon", {"REG_SZ", copyPath}},
                        {"InstallLocation", {"REG_SZ", onC("Program Files (x86)/Kestrune")}},
                        {"EstimatedSize", {"REG_DWORD", size}},
                        {"NoModify", {"REG_DWORD", "0x0"}},
                        {"ModifyPath", {"REG_SZ", quoted + " /repair"}},
                        {"NoRepair", {"REG_DWORD", "0x1"}},
                        {"UninstallString", {"REG_SZ", quoted + " /uninstall"}},
                        {"QuietUninstallString", {"REG_SZ", quoted + " /uninstall /quiet"}},
                    }));
  const std::string installLog = slurp(programLog());
  EXPECT_NE(installLog.find("program installed"), std::string::npos) << installLog;
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);

  // Every store on the machine trusts the CA once the tools have done their part.
  completeTheToolsWork();
  EXPECT_EQ(quietRun({"/check", "/quiet"}), 0) << slurp(programLog());
  // Wine has no wsl.exe in its system folder: WSL is not on this machine.
  const std::string checkLog = slurp(programLog());
  EXPECT_NE(checkLog.find("wsl: not on this machine"), std::string::npos) << checkLog;

  // Apps & features' quiet removal, as the entry writes it: the copy removes
  // everything, itself last.
  const std::string line = entry->at("QuietUninstallString").data;
  ASSERT_EQ(splitCommandLine(line).first, copyPath);
  fs::remove(box->standins / "calls.log");
  fs::remove(programLog());
  ASSERT_EQ(runCommandLine(line), 0) << slurp(programLog());

  EXPECT_EQ(box->calls(), (Calls{{"certutil", "-delstore", "Root", kThumbprintOne}}));
  EXPECT_EQ(caFilesLeft(), "");
  json variable =
      testing_wine::probe(json::array({{{"op", "machine-env-get"}, {"name", "NODE_EXTRA_CA_CERTS"}}}), box->root);
  EXPECT_EQ(variable[0], (json{{"set", false}}));
  EXPECT_FALSE(registryKey(kUninstallEntry)) << kUninstallEntry << " is left";
  const std::string removalLog = slurp(programLog());
  EXPECT_NE(removalLog.find(", removal, quiet"), std::string::npos) << removalLog;
  EXPECT_NE(removalLog.find("program remove certificate"), std::string::npos) << removalLog;
  EXPECT_NE(removalLog.find("exit 0"), std::string::npos) << removalLog;

  // The running copy goes now or, where the system keeps its image, at the
  // next restart: the prefix's restart carries out the pending renames.
  if (fs::exists(copy())) {
    const std::string pending = pendingRenames();
    EXPECT_NE(pending.find(copyPath), std::string::npos) << pending;
    std::cout << "[ wine ] the running copy was scheduled for deletion at the restart\n";
    (void)testing_wine::run("wineboot", {"-r"});
    testing_program::waitFor([] { return !fs::exists(copy()); }, std::chrono::seconds(30));
  } else {
    std::cout << "[ wine ] the running copy was deleted at once\n";
  }
  EXPECT_FALSE(fs::exists(copy()));
  // The folder keeps the companion alone, as built, for the users who have
  // not signed in since.
  EXPECT_EQ(namesIn(programFolder()), std::vector<std::string>{"ArdentixUser.exe"});
  EXPECT_TRUE(testing_wine::sameBytes(companion(), builtCompanion()));

  // Nothing trusts the CA any more.
  EXPECT_EQ(quietRun({"/check", "/quiet"}), 1) << slurp(programLog());
}

// Firefox's and Thunderbird's enterprise policy, as Windows' own reg reads
// it, after a silent installation on a machine whose Firefox key holds an
// administrator's policy and that has no Thunderbird key; the silent removal
// takes out what it made and leaves the administrator's policy.
TEST_F(Installed, TheQuietInstallationSetsTheMozillaPoliciesAndTheQuietRemovalLeavesOnlyTheAdministrators) {
  const std::string firefox = std::string(testing_twin::kMozillaPolicies) + "\\Firefox";
  const std::string thunderbird = std::string(testing_twin::kMozillaPolicies) + "\\Thunderbird";
  const RegistryValue one{"REG_DWORD", "0x1"};
  (void)testing_wine::run("reg", {"add", firefox, "/v", "DisableAppUpdate", "/t", "REG_DWORD", "/d", "1", "/f"});
  ASSERT_EQ(registryKey(firefox), (std::map<std::string, RegistryValue>{{"DisableAppUpdate", one}}));
  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());
  for (const std::string& key : {firefox, thunderbird}) {
    const auto certificates = registryKey(key + "\\Certificates");
    ASSERT_TRUE(certificates) << key << ": " << slurp(programLog());
    EXPECT_EQ(*certificates, (std::map<std::string, RegistryValue>{{"ImportEnterpriseRoots", one}})) << key;
  }
  EXPECT_NE(slurp(programLog()).find("firefox policy install certificate"), std::string::npos) << slurp(programLog());

  ASSERT_EQ(quietRun({"/uninstall", "/quiet"}), 0) << slurp(programLog());
  EXPECT_EQ(registryKey(firefox), (std::map<std::string, RegistryValue>{{"DisableAppUpdate", one}}));
  EXPECT_FALSE(registryKey(firefox + "\\Certificates"));
  EXPECT_FALSE(registryKey(thunderbird));
  EXPECT_FALSE(registryKey(testing_twin::kPolicyMarkers));
  const std::string removalLog = slurp(programLog());
  for (const char* line : {"firefox policy remove certificate", "thunderbird policy remove certificate"})
    EXPECT_NE(removalLog.find(line), std::string::npos) << removalLog;
}

// The two repair tasks as Wine's Task Scheduler keeps them after the silent
// installation: a file each under system32\tasks\Kestrune, which a real
// parser reads. Wine (8.0) keeps a task's registration information and its
// settings, and writes its triggers, its principal and its action as empty
// elements (so neither the schedule nor the program it starts can be read
// back here: the unit tests of the definitions show those); the stamp it
// keeps is that of the definition naming the copy. The check counts them,
// and the removal deletes them with their folder.
TEST_F(Installed, TheRepairTasksAreRegisteredInTheirFolderAndTheRemovalDeletesThem) {
  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());
  const fs::path folder = testing_wine::systemFolder() / "tasks" / "Kestrune";
  ASSERT_EQ(namesIn(folder), (std::vector<std::string>{"Kestrune CA repair", "Kestrune CA user repair"}))
      << slurp(programLog());
  const struct {
    const char* name;
    std::optional<std::string> ours;
  } tasks[] = {
      {"Kestrune CA repair", machineRepairTaskXml(onC("Program Files (x86)/Kestrune/Ardentix.exe"))},
      {"Kestrune CA user repair", userRepairTaskXml(onC("Program Files (x86)/Kestrune/ArdentixUser.exe"))},
  };
  for (const auto& task : tasks) {
    SCOPED_TRACE(task.name);
    ASSERT_TRUE(task.ours);
    std::string stored = slurp(folder / task.name);
    if (stored.rfind("\xEF\xBB\xBF", 0) == 0) stored.erase(0, 3);
    boost::property_tree::ptree tree, ours;
    std::istringstream in(stored), defined(*task.ours);
    ASSERT_NO_THROW(boost::property_tree::read_xml(in, tree)) << stored;
    boost::property_tree::read_xml(defined, ours);
    EXPECT_EQ(tree.get<std::string>("Task.RegistrationInfo.Version", ""), summarizeTask(*task.ours)->stamp) << stored;
    for (const char* setting : {"MultipleInstancesPolicy", "DisallowStartIfOnBatteries", "StopIfGoingOnBatteries",
                                "StartWhenAvailable", "RunOnlyIfNetworkAvailable", "WakeToRun", "ExecutionTimeLimit"})
      EXPECT_EQ(tree.get<std::string>(std::string("Task.Settings.") + setting, "(missing)"),
                ours.get<std::string>(std::string("Task.Settings.") + setting))
          << setting;
    const std::string command = tree.get<std::string>("Task.Actions.Exec.Command", "");
    std::cout << "[ wine ] " << task.name
              << ": the action Wine keeps: " << (command.empty() ? std::string("none") : command)
              << ", triggers kept: " << tree.get_child("Task.Triggers", {}).size() << "\n";
  }
  const std::string installLog = slurp(programLog());
  EXPECT_NE(installLog.find("scheduled repair install certificate"), std::string::npos) << installLog;

  // A second installation finds both as defined and writes neither again;
  // the check counts them.
  const auto written = fs::last_write_time(folder / "Kestrune CA repair");
  fs::remove(programLog());
  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find("scheduled repair: both tasks are registered as defined"), std::string::npos)
      << slurp(programLog());
  EXPECT_EQ(fs::last_write_time(folder / "Kestrune CA repair"), written);
  fs::remove(programLog());
  (void)quietRun({"/check", "/quiet"});
  EXPECT_NE(slurp(programLog()).find("scheduled repair: trusted"), std::string::npos) << slurp(programLog());

  // A task whose definition is not ours (another stamp, Wine's file edited
  // in place) is not counted, and the next installation registers ours over
  // it in the folder that is there.
  const fs::path machineTask = folder / "Kestrune CA repair";
  std::string stored = slurp(machineTask);
  const std::string stamp = summarizeTask(*tasks[0].ours)->stamp;
  ASSERT_NE(stored.find("<Version>" + stamp + "</Version>"), std::string::npos) << stored;
  stored.replace(stored.find("<Version>" + stamp) + 9, stamp.size(), "00000000");
  spit(machineTask, stored);
  fs::remove(programLog());
  (void)quietRun({"/check", "/quiet"});
  EXPECT_NE(slurp(programLog()).find("scheduled repair: not trusted"), std::string::npos) << slurp(programLog());
  fs::remove(programLog());
  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find("scheduled repair: registered Kestrune\\Kestrune CA repair"), std::string::npos)
      << slurp(programLog());
  EXPECT_NE(slurp(machineTask).find("<Version>" + stamp + "</Version>"), std::string::npos) << slurp(machineTask);

  fs::remove(programLog());
  ASSERT_EQ(quietRun({"/uninstall", "/quiet"}), 0) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find("scheduled repair remove certificate"), std::string::npos) << slurp(programLog());
  EXPECT_FALSE(fs::exists(folder)) << testing::PrintToString(namesIn(folder));
}

// The twin started from a user's folder (as from Downloads), and while its
// wizard is open the running file renamed and a program of a higher version
// resource put under its name. Windows' rename is refused while the program
// runs; Wine's files are Unix files, which a Unix rename moves whatever
// Windows' sharing says, and past that too the installation places the
// twin's own bytes with its own version, and Apps & features' entry starts
// them.
TEST_F(Installed, TheCopyIsTheTwinsOwnBytesWhateverIsPutUnderTheNameItWasStartedBy) {
  const fs::path planted = testing_wine::fixturesDir() / "planted_program.exe";
  const fs::path helper = testing_wine::fixturesDir() / "win_helper.exe";
  WINE_SKIP_UNLESS(planted, helper);
  const fs::path downloads = box->root / "Downloads";
  const fs::path started = downloads / "Ardentix.exe";
  const fs::path aside = downloads / "Ardentix.old";
  fs::create_directories(downloads);
  fs::copy_file(testing_wine::program(), started);
  const unsigned short port = start(env(), {}, started);

  auto renaming =
      testing_wine::start(helper, {}, display->display(), {"rename", windowsPath(started), windowsPath(aside)});
  const std::string renamed = renaming->readLine(std::chrono::seconds(60));
  EXPECT_EQ(renamed, "refused 32\n") << "ERROR_SHARING_VIOLATION, as a held file answers";
  EXPECT_EQ(renaming->exitCode(std::chrono::seconds(30)), 0) << renaming->howItEnded();
  if (fs::exists(started)) fs::rename(started, aside);
  fs::copy_file(planted, started);

  ASSERT_EQ(runInstallation(port).at("error"), "");
  EXPECT_TRUE(testing_wine::sameBytes(copy(), testing_wine::program())) << slurp(copy()).size() << " bytes copied\n"
                                                                        << slurp(programLog());
  const auto entry = registryKey(kUninstallEntry);
  ASSERT_TRUE(entry) << "no " << kUninstallEntry << ": " << slurp(programLog());
  EXPECT_EQ(entry->at("DisplayVersion").data, loggedVersion());
  EXPECT_EQ(slurp(programLog()).find("no copy is placed"), std::string::npos) << slurp(programLog());
  (void)testing_http::fetchEnding(port, "/shutdown");
  ASSERT_EQ(program->exitCode(std::chrono::seconds(30)), 0);

  // What the entry starts is the twin: its removal runs and logs, and the
  // planted program, which would leave its trace beside itself, never ran.
  fs::remove(programLog());
  EXPECT_EQ(runCommandLine(entry->at("QuietUninstallString").data), 0) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find(", removal, quiet"), std::string::npos) << slurp(programLog());
  EXPECT_FALSE(fs::exists(copy().string() + ".ran"));
}

// Signed programs, as a release signed with Authenticode is: a throw-away
// root (trusted in the prefix while the test runs) and two code-signing
// certificates under it, ours and another's; files signed by osslsigncode.
class SignedPrograms {
 public:
  explicit SignedPrograms(const fs::path& work) : m_work(work) {
    fs::create_directories(work);
    const std::string w = "'" + work.string() + "'";
    std::string script = "set -e; cd " + w +
                         "; openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2"
                         " -subj '/CN=Throw-away root' -addext basicConstraints=critical,CA:TRUE"
                         " -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null;"
                         " printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
                         "extendedKeyUsage=codeSigning\\n' > signer.ext;";
    for (const char* signer : {"ours", "other"})
      script += std::string(" openssl req -newkey rsa:2048 -nodes -keyout ") + signer + ".key -out " + signer +
                ".csr -subj '/CN=Throw-away signer " + signer + "' 2>/dev/null; openssl x509 -req -in " + signer +
                ".csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -extfile signer.ext -out " + signer +
                ".pem 2>/dev/null;";
    m_made = std::system(("sh -c \"" + script + "\"").c_str()) == 0;
    if (m_made) testing_wine::trustRoot(work / "root.pem");
  }
  ~SignedPrograms() {
    if (m_made) testing_wine::distrustRoot(m_work / "root.pem");
  }
  bool made() const { return m_made; }

  // `in` signed by `signer` ("ours", "other") at `out`; false when
  // osslsigncode failed.
  bool sign(const fs::path& in, const std::string& signer, const fs::path& out) const {
    fs::remove(out);
    const std::string at = m_work.string() + "/" + signer;
    const std::string command = "osslsigncode sign -certs '" + at + ".pem' -key '" + at + ".key' -h sha256 -in '" +
                                in.string() + "' -out '" + out.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

 private:
  fs::path m_work;
  bool m_made = false;
};

// A signed program keeps a copy of a higher version already in the
// program-files folder only when its own signer signed it; whatever else
// claims to be newer (unsigned, or signed by another) is replaced by its own
// bytes. An unsigned build has no signer to judge by and keeps the newer one.
TEST_F(Installed, ASignedProgramKeepsANewerCopyOnlyOfItsOwnSigner) {
  const fs::path planted = testing_wine::fixturesDir() / "planted_program.exe";
  WINE_SKIP_UNLESS(planted);
  if (std::system("command -v osslsigncode >/dev/null && command -v openssl >/dev/null") != 0)
    GTEST_SKIP() << "osslsigncode or openssl is missing";
  SignedPrograms signing(box->root / "signing");
  ASSERT_TRUE(signing.made());
  const fs::path signedTwin = box->root / "Downloads" / "Ardentix.exe";
  fs::create_directories(signedTwin.parent_path());
  ASSERT_TRUE(signing.sign(testing_wine::program(), "ours", signedTwin));
  const struct {
    const char* name;
    const char* runningSigner;  // empty: the unsigned twin runs
    const char* copySigner;     // empty: the newer copy is unsigned
    bool kept;
  } cases[] = {
      {"ours", "ours", "ours", true},
      {"another's", "ours", "other", false},
      {"unsigned", "ours", "", false},
      {"unsigned, by an unsigned program", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearInstalledProgram();
    fs::create_directories(programFolder());
    if (*c.copySigner)
      ASSERT_TRUE(signing.sign(planted, c.copySigner, copy()));
    else
      fs::copy_file(planted, copy());
    const std::string there = slurp(copy());
    fs::remove(programLog());
    const fs::path running = *c.runningSigner ? signedTwin : testing_wine::program();
    auto run = testing_wine::start(running, env(), display->display(), {"/quiet"});
    ASSERT_EQ(run->exitCode(std::chrono::minutes(3)), 0) << slurp(programLog());
    const std::string log = slurp(programLog());
    if (c.kept) {
      EXPECT_TRUE(slurp(copy()) == there) << log;
      EXPECT_NE(log.find("version 99.0.0.0 is installed, newer than this"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(testing_wine::sameBytes(copy(), running)) << log;
      EXPECT_NE(log.find("version 99.0.0.0 is installed, not signed by this program's signer: replaced"),
                std::string::npos)
          << log;
    }
  }
}

// One run of the program at a time on the machine: while a wizard runs, a
// silent run ends at once with 1618 and changes nothing; once the wizard has
// closed, the next run goes ahead.
TEST_F(Installed, ASecondRunWhileOneIsInProgressEndsWith1618) {
  auto port = start();
  ASSERT_EQ(quietRun({"/quiet"}), 1618) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find("another run of the program is in progress; exit 1618"), std::string::npos)
      << slurp(programLog());
  EXPECT_FALSE(fs::exists(caDir()));
  EXPECT_FALSE(fs::exists(copy()));
  EXPECT_TRUE(box->calls().empty());
  // The wizard itself is unaffected.
  EXPECT_EQ(runInstallation(port).at("error"), "");
  (void)testing_http::fetchEnding(port, "/shutdown");
  ASSERT_EQ(program->exitCode(std::chrono::seconds(30)), 0);

  // The stand-ins put the CA into no store: not trusted, and not busy.
  EXPECT_EQ(quietRun({"/check", "/quiet"}), 1) << slurp(programLog());
}

// The lock's names made first by another program, which owns them for the
// whole test: the mutex Global\KestruneArdentix that earlier releases used
// (and a Local one of the name, and one of the lock's name within a private
// namespace of that name of its own, where Windows has those) neither keeps
// a run from going ahead nor lets a second run in beside a first. Wine has
// no private namespaces, so what this shows there is that the lock no longer
// rests on a name in Global\ that anyone may make; on Windows only
// Administrators and SYSTEM can make or open the lock's namespace.
TEST_F(Installed, ALockNameMadeFirstByAnotherProgramNeitherStopsARunNorLetsASecondIn) {
  auto squatter =
      testing_wine::start(testing_wine::fixturesDir() / "win_helper.exe", env(), std::nullopt,
                          {"squat", "Global\\KestruneArdentix", "Local\\KestruneArdentix", "KestruneArdentix\\OneRun"});
  std::string said;
  ASSERT_TRUE(testing_program::waitFor(
      [&] {
        said += squatter->readLine(std::chrono::milliseconds(200));
        return said.find("squatting\n") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << said << squatter->howItEnded();
  EXPECT_NE(said.find("owned Global\\KestruneArdentix\n"), std::string::npos) << said;
  std::cout << "[ wine ] the squatter: " << said;

  // A single run goes ahead: nothing trusts the CA here yet.
  EXPECT_EQ(quietRun({"/check", "/quiet"}), 1) << slurp(programLog());
  // A second run beside a wizard is refused.
  auto port = start();
  EXPECT_EQ(quietRun({"/check", "/quiet"}), 1618) << slurp(programLog());
  (void)testing_http::fetchEnding(port, "/shutdown");
  ASSERT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
  // And once the wizard has ended, the next one goes ahead again.
  EXPECT_EQ(quietRun({"/check", "/quiet"}), 1) << slurp(programLog());
  EXPECT_TRUE(squatter->running());
}

// The twin's repair: with every store in place it only reads (no certutil
// -addstore, no variable set) and says there is nothing to put back; a
// removed program copy is put back and named; after the removal it does
// nothing and says so.
TEST_F(Installed, TheRepairPutsBackOnlyWhatIsMissingAndNothingAfterTheRemoval) {
  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());
  completeTheToolsWork();
  fs::remove(box->standins / "calls.log");
  fs::remove(programLog());
  ASSERT_EQ(quietRun({"/repair", "/quiet"}), 0) << slurp(programLog());
  for (const auto& call : box->calls())
    EXPECT_NE(call.at(1), "-addstore") << testing::PrintToString(box->calls()) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find(" repair: nothing to put back\n"), std::string::npos) << slurp(programLog());

  ASSERT_TRUE(fs::remove(copy()));
  fs::remove(programLog());
  ASSERT_EQ(quietRun({"/repair", "/quiet"}), 0) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find(" repair: put back program\n"), std::string::npos) << slurp(programLog());
  EXPECT_TRUE(testing_wine::sameBytes(copy(), testing_wine::program()));

  ASSERT_EQ(quietRun({"/uninstall", "/quiet"}), 0) << slurp(programLog());
  fs::remove(box->standins / "calls.log");
  fs::remove(programLog());
  ASSERT_EQ(quietRun({"/repair", "/quiet"}), 0) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find(" repair: nothing installed, nothing to do\n"), std::string::npos)
      << slurp(programLog());
  EXPECT_TRUE(box->calls().empty());
  EXPECT_FALSE(registryKey(kUninstallEntry));
}

// The per-user companion, run as the user of a session (as Windows runs it
// at a sign-in): after a silent installation with nobody at a desktop, which
// left the per-user stores as they were, it gives that user's Drive profile
// the bundle the installation left, logs into the user's own log, and takes
// it out again with /uninstall; the machine's CA files stay as they were.
TEST_F(Installed, TheCompanionSetsTheStoresOfTheUserItRunsAs) {
  const fs::path companion = builtCompanion();
  WINE_SKIP_UNLESS(companion);
  const fs::path profile = box->localAppData / "Google" / "Drive" / "user_default";
  fs::create_directories(profile);
  const fs::path userLog = box->localAppData / "Kestrune" / "ardentix-user.log";
  auto runCompanion = [&](const std::vector<std::string>& args) {
    auto run = testing_wine::start(companion, env(), display->display(), args);
    return run->exitCode(std::chrono::minutes(2)).value_or(-1);
  };

  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find("no desktop user"), std::string::npos) << slurp(programLog());
  EXPECT_FALSE(fs::exists(profile / "cacerts"));

  ASSERT_EQ(runCompanion({}), 0) << slurp(userLog);
  EXPECT_EQ(slurp(profile / "cacerts"), slurp(caDir() / "kestrune-ca-bundle-curl.crt"));
  EXPECT_NE(slurp(profile / "cacerts").find(kCertOne), std::string::npos);
  for (const char* line : {"per-user installation", "google drive, profile user_default", "exit 0"})
    EXPECT_NE(slurp(userLog).find(line), std::string::npos) << line << "\n" << slurp(userLog);

  ASSERT_EQ(runCompanion({"/uninstall"}), 0) << slurp(userLog);
  EXPECT_FALSE(fs::exists(profile / "cacerts"));
  EXPECT_NE(slurp(userLog).find("google drive remove certificate"), std::string::npos) << slurp(userLog);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
}

// The Active Setup entry of a silent installation, with nobody at a desktop:
// it names the companion placed beside the copy, and its command line, run
// as Windows runs it at a user's sign-in, gives that user's Drive profile the
// machine's bundle. An installation that changes nothing leaves the entry's
// version as it is. The removal turns the entry into the companion's removal
// with a higher version, and that command line takes the user's file out
// again, known by the records the removal kept, the list and the last file
// being gone.
TEST_F(Installed, TheActiveSetupEntryRunsTheCompanionAfterTheInstallationAndAgainAfterTheRemoval) {
  WINE_SKIP_UNLESS(builtCompanion());
  std::cout << "[ wine ] one user and one session: another Windows user's sign-in, Active Setup itself starting "
               "the entry at a sign-in, and a user with a split token are not shown here\n";
  const fs::path profile = box->localAppData / "Google" / "Drive" / "user_default";
  fs::create_directories(profile);
  const fs::path userLog = box->localAppData / "Kestrune" / "ardentix-user.log";
  const fs::path bundleFile = caDir() / "kestrune-ca-bundle-curl.crt";

  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());
  EXPECT_NE(slurp(programLog()).find("no desktop user"), std::string::npos) << slurp(programLog());
  EXPECT_FALSE(fs::exists(profile / "cacerts"));

  // The companion beside the copy, as built, and the entry that starts its
  // installation.
  EXPECT_TRUE(testing_wine::sameBytes(companion(), builtCompanion()));
  const std::string quoted = "\"" + onC("Program Files (x86)/Kestrune/ArdentixUser.exe") + "\"";
  const std::string bundle = slurp(bundleFile);
  ASSERT_NE(bundle.find(kCertOne), std::string::npos);
  const auto installed = registryKey(kActiveSetupEntry);
  ASSERT_TRUE(installed) << "no " << kActiveSetupEntry << ": " << slurp(programLog());
  std::smatch m;
  const std::string version = installed->count("Version") ? installed->at("Version").data : std::string();
  ASSERT_TRUE(std::regex_match(version, m, std::regex("1,0,0,([1-9][0-9]{0,8})"))) << version;
  const unsigned long long last = std::stoull(m[1]);
  EXPECT_EQ(*installed, (std::map<std::string, RegistryValue>{
                            {"(Default)", {"REG_SZ", "Kestrune CA"}},
                            {"Version", {"REG_SZ", version}},
                            {"IsInstalled", {"REG_DWORD", "0x1"}},
                            {"StubPath", {"REG_SZ", quoted + " /install"}},
                            {"KestruneBundle", {"REG_SZ", bundleStamp(bundle)}},
                        }));

  // The same installation again changes nothing, the entry's version with it.
  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());
  EXPECT_EQ(registryKey(kActiveSetupEntry), installed);

  // The entry's command line as written, as the user of this session.
  ASSERT_EQ(runCommandLine(installed->at("StubPath").data), 0) << slurp(userLog);
  EXPECT_EQ(slurp(profile / "cacerts"), bundle);
  EXPECT_NE(slurp(userLog).find("exit 0"), std::string::npos) << slurp(userLog);

  // The silent removal through Apps & features' entry.
  const auto uninstall = registryKey(kUninstallEntry);
  ASSERT_TRUE(uninstall && uninstall->count("QuietUninstallString")) << kUninstallEntry;
  fs::remove(programLog());
  ASSERT_EQ(runCommandLine(uninstall->at("QuietUninstallString").data), 0) << slurp(programLog());
  EXPECT_FALSE(fs::exists(caDir() / "kestrune-ca-list.crt"));
  EXPECT_FALSE(fs::exists(caDir() / "kestrune-ca-last.crt"));
  EXPECT_NE(slurp(caDir() / "kestrune-ca-removed.crt").find(kCertOne), std::string::npos);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-bundle-removed.crt"), bundle);
  EXPECT_TRUE(testing_wine::sameBytes(companion(), builtCompanion()));
  const auto removed = registryKey(kActiveSetupEntry);
  ASSERT_TRUE(removed) << "no " << kActiveSetupEntry << " after the removal: " << slurp(programLog());
  EXPECT_EQ(*removed, (std::map<std::string, RegistryValue>{
                          {"(Default)", {"REG_SZ", "Kestrune CA"}},
                          {"Version", {"REG_SZ", "1,0,0," + std::to_string(last + 1)}},
                          {"IsInstalled", {"REG_DWORD", "0x1"}},
                          {"StubPath", {"REG_SZ", quoted + " /uninstall"}},
                          {"KestruneBundle", {"REG_SZ", ""}},
                      }));

  // Its command line as written takes the user's file out; the bundle, with
  // the public roots alone, stays for the settings that may name it.
  fs::remove(userLog);
  ASSERT_EQ(runCommandLine(removed->at("StubPath").data), 0) << slurp(userLog);
  EXPECT_FALSE(fs::exists(profile / "cacerts"));
  EXPECT_NE(slurp(userLog).find("google drive remove certificate"), std::string::npos) << slurp(userLog);
  EXPECT_TRUE(fs::exists(bundleFile));
  EXPECT_EQ(caFilesLeft(), "");
}

// A file standing where the CA folder belongs, opened by someone before the
// run and held through it: moved aside whole, and the folder made anew; the
// holder's handle stays on the old object. (A Unix symbolic link is no link
// to Wine 8, which follows it as the folder it names, and it makes no
// Windows links: the links' case is the sandbox tests'.)
TEST_F(Installed, AFileInTheCaFoldersWayIsMovedAsideWhileHeldAndTheFolderMadeAnew) {
  const fs::path kestrune = systemDrive() / "ProgramData" / "Kestrune";
  fs::create_directories(kestrune);
  spit(caDir(), "a file where the folder belongs");

  const fs::path go = box->root / "go";
  auto holder = testing_wine::start(testing_wine::fixturesDir() / "win_helper.exe", {}, display->display(),
                                    {"hold", onC("ProgramData/Kestrune/CA"), windowsPath(go)});
  const std::string held = holder->readLine(std::chrono::seconds(60));
  ASSERT_EQ(held.rfind("held ", 0), 0u) << held << holder->howItEnded();

  ASSERT_EQ(quietRun({"/quiet"}), 0) << slurp(programLog());

  // One object beside the folder, the one that stood in the way.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(kestrune))
    if (e.path().filename().string().rfind("CA.aside-", 0) == 0) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), "a file where the folder belongs");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(caDir())));
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
  EXPECT_NE(slurp(programLog()).find("moved aside " + onC("ProgramData/Kestrune/CA")), std::string::npos)
      << slurp(programLog());

  spit(go, onC("ProgramData/Kestrune/CA") + "\n" + onC("ProgramData/Kestrune/" + aside[0].filename().string()) + "\n");
  const std::string still = holder->readLine(std::chrono::seconds(60));
  const std::string atPath = holder->readLine(std::chrono::seconds(60));
  const std::string atAside = holder->readLine(std::chrono::seconds(60));
  const std::string id = held.substr(5);
  EXPECT_EQ(still, "still " + id);
  EXPECT_EQ(atAside, "id " + id);  // what the holder holds is the object moved aside
  EXPECT_EQ(atPath.rfind("id ", 0), 0u) << atPath;
  EXPECT_NE(atPath, "id " + id) << "the new folder is the object held";
  EXPECT_NE(atPath, "id none\n");
  EXPECT_EQ(holder->exitCode(std::chrono::seconds(30)), 0);
}

}  // namespace
