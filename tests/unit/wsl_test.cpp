// The WSL store: wsl.exe's listing read as UTF-16, the step's choice of a
// trust store by what a distribution has (the script run under sh against
// folders laid out as each family lays them, with stand-ins of their tools),
// the whole store against the wsl.exe stand-in of tests/fixtures/wsl, and
// the step on this Debian for real, inside a throw-away root (bubblewrap)
// where curl trusts, then refuses, a server the CA signed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "installer/command.hpp"
#include "installer/status.hpp"
#include "installer/stores/stores.hpp"
#include "installer/stores/wsl.hpp"
#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/scoped_env.hpp"
#include "support/tls.hpp"

namespace {

namespace fs = std::filesystem;
using testing_env::ScopedEnv;

using testing_sandbox::slurp;
using testing_sandbox::spit;

// UTF-16LE bytes of ASCII text.
std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
const std::string kCertTwo = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");

fs::path makeTemp() {
  char pattern[] = "/tmp/ardentix-wsl-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// ---- the listing -----------------------------------------------------------

TEST(WslListing, IsReadAsWslWritesIt) {
  struct Case {
    const char* name;
    std::string listing;
    std::vector<std::string> distributions;
  };
  const Case cases[] = {
      {"UTF-16LE with a mark and CRLF", "\xFF\xFE" + utf16("Ubuntu\r\nDebian\r\n"), {"Ubuntu", "Debian"}},
      {"UTF-16LE without a mark, LF", utf16("Ubuntu-22.04\nkali-linux\n"), {"Ubuntu-22.04", "kali-linux"}},
      {"blank lines, blanks and a name twice", utf16("\r\n  Alpine \r\n\r\nAlpine\r\nFedora"), {"Alpine", "Fedora"}},
      {"cut short by one byte", utf16("Arch\r\n") + "x", {"Arch"}},
      {"UTF-8 (WSL_UTF8)", "openSUSE-Tumbleweed\nDebian\n", {"openSUSE-Tumbleweed", "Debian"}},
      {"UTF-16 beyond ASCII", "\xFF\xFE" + utf16("Caf") + "\xE9" + std::string("\0", 1), {"Caf\xC3\xA9"}},
      {"a name with a control character", utf16("ok\r\nbad\x01name\r\n"), {"ok"}},
      {"a lone surrogate", std::string("\x00\xD8", 2) + utf16("\r\nUbuntu"), {}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(wslDistributions(c.listing), c.distributions) << c.name;
}

// ---- the step's choice of a trust store ----------------------------------------

// A distribution's folders, as a family lays them out, with stand-ins of its
// tools that log each call to <root>/calls; the few tools the step itself
// uses are the host's.
void layOut(const fs::path& root, const std::vector<std::string>& folders, const std::vector<std::string>& tools) {
  for (const std::string& folder : folders) fs::create_directories(root / folder);
  for (const std::string& tool : tools) {
    spit(root / tool, "#!/bin/sh\nprintf '%s\\n' \"${0##*/} $*\" >>'" + (root / "calls").string() + "'\n");
    fs::permissions(root / tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  fs::create_directories(root / "bin");
  for (const char* tool : {"cat", "rm", "mv", "mkdir"})
    fs::create_symlink(fs::path("/bin") / tool, root / "bin" / tool);
}

// The step's script run under sh with `root` as its root.
Result<std::string> runStep(const fs::path& root, const char* action, const std::string& certificate) {
  ScopedEnv ca("KESTRUNE_WSL_CA", certificate);
  return runCommand("/bin/sh", {"-c", std::string(wslStepScript()), "sh", action, root.string()});
}

TEST(WslStep, EachFamilyGetsItsOwnAnchorsAndRebuild) {
  struct Case {
    const char* name;
    std::vector<std::string> folders, tools;
    const char* file;                // where the certificate goes, under the root; null: no trust store
    std::string installed, removed;  // the tools' calls after the install and after the removal
  };
  const Case cases[] = {
      {"Debian, Ubuntu, Kali",
       {"usr/local/share/ca-certificates", "etc/ssl/certs"},
       {"usr/sbin/update-ca-certificates"},
       "usr/local/share/ca-certificates/kestrune-ca.crt",
       "update-ca-certificates \n",
       "update-ca-certificates \n"},
      {"Alpine (the tool in /usr/bin)",
       {"usr/local/share/ca-certificates"},
       {"usr/bin/update-ca-certificates"},
       "usr/local/share/ca-certificates/kestrune-ca.crt",
       "update-ca-certificates \n",
       "update-ca-certificates \n"},
      {"Fedora, RHEL and rebuilds",
       {"etc/pki/ca-trust/source/anchors"},
       {"usr/bin/update-ca-trust", "usr/bin/trust"},
       "etc/pki/ca-trust/source/anchors/kestrune-ca.crt",
       "update-ca-trust extract\n",
       "update-ca-trust extract\n"},
      {"openSUSE",
       {"etc/pki/trust/anchors", "usr/local/share/ca-certificates"},
       {"usr/sbin/update-ca-certificates"},
       "etc/pki/trust/anchors/kestrune-ca.crt",
       "update-ca-certificates \n",
       "update-ca-certificates \n"},
      {"Arch",
       {"etc/ca-certificates/trust-source/anchors"},
       {"usr/bin/trust", "usr/bin/update-ca-trust"},
       "var/lib/kestrune/kestrune-ca.crt",
       "trust anchor --store @\n",
       "trust anchor --remove @\n"},
      {"Debian with p11-kit's trust too",
       {"usr/local/share/ca-certificates"},
       {"usr/sbin/update-ca-certificates", "usr/bin/trust"},
       "usr/local/share/ca-certificates/kestrune-ca.crt",
       "update-ca-certificates \n",
       "update-ca-certificates \n"},
      {"anchors without their tool",
       {"usr/local/share/ca-certificates", "etc/pki/ca-trust/source/anchors"},
       {},
       nullptr,
       "",
       ""},
      {"nothing at all", {}, {}, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = makeTemp();
    layOut(root, c.folders, c.tools);
    const std::string file = c.file ? (root / c.file).string() : "";
    auto withFile = [&](std::string calls) {
      if (auto at = calls.find('@'); at != std::string::npos) calls.replace(at, 1, file);
      return calls;
    };
    auto installed = runStep(root, "install", kCertOne);
    ASSERT_TRUE(installed) << installed.error << installed.value;
    if (c.file == nullptr) {
      EXPECT_EQ(installed.value, "kestrune-wsl: no trust store\n");
      EXPECT_EQ(runStep(root, "show", "").value, "kestrune-wsl: no trust store\n");
      EXPECT_FALSE(fs::exists(root / "calls"));
      fs::remove_all(root);
      continue;
    }
    EXPECT_EQ(installed.value, "kestrune-wsl: installed\n");
    EXPECT_EQ(slurp(file), kCertOne + "\n");
    EXPECT_EQ(slurp(root / "calls"), withFile(c.installed));
    EXPECT_EQ(runStep(root, "show", "").value, "kestrune-wsl: file\n" + kCertOne + "\n");

    // A removal asked for another text leaves the file; asked for its own, takes it.
    EXPECT_EQ(runStep(root, "remove", kCertTwo).value, "kestrune-wsl: changed\n");
    EXPECT_EQ(slurp(file), kCertOne + "\n");
    fs::remove(root / "calls");
    EXPECT_EQ(runStep(root, "remove", kCertOne).value, "kestrune-wsl: removed\n");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(slurp(root / "calls"), withFile(c.removed));
    EXPECT_EQ(runStep(root, "remove", kCertOne).value, "kestrune-wsl: none\n");
    EXPECT_EQ(runStep(root, "show", "").value, "kestrune-wsl: none\n");
    fs::remove_all(root);
  }
}

TEST(WslStep, AFailingRebuildFailsTheStep) {
  const fs::path root = makeTemp();
  layOut(root, {"usr/local/share/ca-certificates"}, {});
  spit(root / "usr/sbin/update-ca-certificates", "#!/bin/sh\nexit 1\n");
  fs::permissions(root / "usr/sbin/update-ca-certificates", fs::perms::owner_all);
  auto installed = runStep(root, "install", kCertOne);
  EXPECT_FALSE(installed);
  EXPECT_EQ(installed.value.find("kestrune-wsl: installed"), std::string::npos) << installed.value;
  fs::remove_all(root);
}

// ---- the whole store against the wsl.exe stand-in --------------------------------

class WslStore : public ::testing::Test {
 protected:
  ~WslStore() override { fs::remove_all(root); }

  // A distribution of the stand-in, laid out as Debian or Fedora lay theirs.
  void distribution(const std::string& name, const std::vector<std::string>& folders,
                    const std::vector<std::string>& tools) const {
    layOut(standins / "wsl" / name, folders, tools);
  }
  void writeCaFiles(const std::string& certificate) const {
    spit(run.caListFile, "\n" + certificate + "\n");
    spit(run.caLastFile, certificate);
  }
  // The lines written since the last call.
  std::vector<std::string> log() {
    std::vector<std::string> all = record.snapshot().Log;
    std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return lines;
  }
  // The file a step writes: the certificate's text and one line feed.
  static std::string written(std::string certificate) {
    while (!certificate.empty() && certificate.back() == '\n') certificate.pop_back();
    return certificate + "\n";
  }
  fs::path anchor(const std::string& name, const char* file) const { return standins / "wsl" / name / file; }

  const fs::path root = makeTemp();
  const fs::path drive = root / "C";
  const fs::path standins = root / "standin";
  // The wsl.exe stand-in alone, in a folder of its own (the other tests'
  // runs, whose tools come from fixtures/bin, have no WSL).
  ScopedEnv path{"PATH", std::string(FIXTURES_DIR) + "/wsl"};
  ScopedEnv standinDir{"STANDIN_DIR", standins.string()};
  StatusRecord record{nullptr};
  ::Run run{record, drive.string() + "/"};
  std::size_t seen = 0;
};

constexpr const char* kDebianFile = "usr/local/share/ca-certificates/kestrune-ca.crt";
constexpr const char* kFedoraFile = "etc/pki/ca-trust/source/anchors/kestrune-ca.crt";

TEST_F(WslStore, EveryDistributionAsItsRootWithALinePerDistribution) {
  fs::create_directories(standins);
  writeCaFiles(kCertOne);
  // Four listed: two with a trust store, one with none, one whose every step fails.
  spit(standins / "wsl.list", "\xFF\xFE" + utf16("Debian\r\nBroken\r\nFedora\r\nBare\r\n"));
  distribution("Debian", {"usr/local/share/ca-certificates"}, {"usr/sbin/update-ca-certificates"});
  distribution("Fedora", {"etc/pki/ca-trust/source/anchors"}, {"usr/bin/update-ca-trust"});
  distribution("Bare", {}, {});

  EXPECT_EQ(wslStore.checkTrust(run), StoreState::notTrusted);
  EXPECT_EQ(log(), (std::vector<std::string>{"wsl Debian: not trusted", "wsl Broken: not trusted",
                                             "wsl Fedora: not trusted", "wsl Bare: no trust store known"}));
  (void)log();

  EXPECT_EQ(wslStore.install(run).kind, StoreOutcome::Kind::done);
  EXPECT_EQ(log(), (std::vector<std::string>{"wsl install certificate Debian", "wsl install certificate Fedora",
                                             "wsl Bare: no trust store known"}));
  EXPECT_EQ(slurp(anchor("Debian", kDebianFile)), written(kCertOne));
  EXPECT_EQ(slurp(anchor("Fedora", kFedoraFile)), written(kCertOne));
  // wsl.exe was asked for the user root and got no certificate text on its command line.
  const std::string calls = slurp(standins / "calls.log");
  EXPECT_NE(calls.find("wsl\t--distribution\tDebian\t--user\troot\t--exec\tsh\t-c\t"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("BEGIN CERTIFICATE"), std::string::npos) << calls;
  (void)log();

  // Broken still counts against the store.
  EXPECT_EQ(wslStore.checkTrust(run), StoreState::notTrusted);
  EXPECT_EQ(log(), (std::vector<std::string>{"wsl Debian: trusted", "wsl Broken: not trusted", "wsl Fedora: trusted",
                                             "wsl Bare: no trust store known"}));
  (void)log();
  spit(standins / "wsl.list", utf16("Debian\r\nFedora\r\nBare\r\n"));
  EXPECT_EQ(wslStore.checkTrust(run), StoreState::trusted);
  (void)log();

  // Someone else's certificate under our name in Fedora: left there, and named.
  spit(anchor("Fedora", kFedoraFile), kCertTwo);
  EXPECT_EQ(wslStore.checkTrust(run), StoreState::othersInPlace);
  (void)log();
  spit(standins / "wsl.list", utf16("Debian\r\nBroken\r\nFedora\r\nBare\r\n"));
  EXPECT_EQ(wslStore.removeOurs(run), RemoveOutcome::failed);
  EXPECT_EQ(log(),
            (std::vector<std::string>{"wsl Debian remove certificate", "wsl Broken: remove failed",
                                      "wsl Fedora: left as it is, changed since", "wsl Bare: no trust store known"}));
  EXPECT_FALSE(fs::exists(anchor("Debian", kDebianFile)));
  EXPECT_EQ(slurp(anchor("Fedora", kFedoraFile)), kCertTwo);
  EXPECT_EQ(slurp(standins / "wsl" / "Debian" / "calls"), "update-ca-certificates \nupdate-ca-certificates \n");
}

TEST_F(WslStore, ARemovalAfterTheMachinesTakesTheCertificatesItTookBack) {
  fs::create_directories(standins);
  writeCaFiles(kCertOne);
  spit(standins / "wsl.list", utf16("Debian\r\n"));
  distribution("Debian", {"usr/local/share/ca-certificates"}, {"usr/sbin/update-ca-certificates"});
  ASSERT_EQ(wslStore.install(run).kind, StoreOutcome::Kind::done);
  // The machine's removal left only its record of the certificate.
  fs::remove(run.caListFile);
  fs::remove(run.caLastFile);
  spit(run.caRemovedFile, kCertOne);
  (void)log();
  EXPECT_EQ(wslStore.removeOurs(run), RemoveOutcome::removed);
  EXPECT_EQ(log(), std::vector<std::string>{"wsl Debian remove certificate"});
  EXPECT_FALSE(fs::exists(anchor("Debian", kDebianFile)));
}

TEST_F(WslStore, NoWslOrNoDistributionIsNotOnThisMachine) {
  fs::create_directories(standins);
  writeCaFiles(kCertOne);
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no distribution (wsl.exe fails the listing)", [] {}},
      {"an empty listing", [&] { spit(standins / "wsl.list", "\xFF\xFE"); }},
      {"Docker Desktop's own alone",
       [&] { spit(standins / "wsl.list", utf16("docker-desktop\r\ndocker-desktop-data\r\n")); }},
      {"no wsl.exe", [&] { ::setenv("PATH", (root / "empty").c_str(), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    (void)log();
    EXPECT_EQ(wslStore.checkTrust(run), StoreState::absent);
    EXPECT_EQ(wslStore.install(run).kind, StoreOutcome::Kind::nothingToDo);
    EXPECT_EQ(wslStore.removeOurs(run), RemoveOutcome::nothingOfOurs);
    EXPECT_TRUE(log().empty()) << testing::PrintToString(log());
  }
  // No step ever started.
  EXPECT_EQ(slurp(standins / "calls.log").find("--distribution"), std::string::npos);
}

// ---- the step for real, in a throw-away root ---------------------------------------

// bwrap with the host's root read-only, and the anchors folder and the
// certificate store of the host's layout on folders of the test's own.
class WslStepForReal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!exists("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed (scripts/install-deps.sh test)";
    fs::create_directories(anchors);
    fs::copy("/etc/ssl/certs", certs, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // A server whose certificate the test root signed.
    server = std::make_unique<testing_program::Process>(
        "openssl", std::vector<std::string>{"s_server", "-accept", "127.0.0.1:0", "-cert", testing_tls::pem("server"),
                                            "-key", testing_tls::key("server"), "-www"});
    for (int i = 0; i < 5 && port.empty(); ++i) {
      std::string line = server->readLine(std::chrono::seconds(10));
      if (line.rfind("ACCEPT 127.0.0.1:", 0) == 0) port = line.substr(17, line.size() - 18);
    }
    ASSERT_FALSE(port.empty()) << server->stderrText();
  }
  void TearDown() override { fs::remove_all(temp); }

  Result<std::string> inside(const std::vector<std::string>& command, const std::string& certificate = "") {
    std::vector<std::string> args = {"--ro-bind",
                                     "/",
                                     "/",
                                     "--dev",
                                     "/dev",
                                     "--proc",
                                     "/proc",
                                     "--tmpfs",
                                     "/tmp",
                                     "--bind",
                                     anchors.string(),
                                     "/usr/local/share/ca-certificates",
                                     "--bind",
                                     certs.string(),
                                     "/etc/ssl/certs",
                                     "--setenv",
                                     "KESTRUNE_WSL_CA",
                                     certificate,
                                     "--"};
    args.insert(args.end(), command.begin(), command.end());
    return runCommand("/usr/bin/bwrap", args);
  }
  Result<std::string> step(const char* action, const std::string& certificate) {
    return inside({"/bin/sh", "-c", std::string(wslStepScript()), "sh", action}, certificate);
  }
  // What curl inside says of the server: its HTTP status, or its error.
  std::string curl() {
    auto got =
        inside({"/usr/bin/curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "https://127.0.0.1:" + port + "/"});
    return got ? got.value : "refused: " + got.value;
  }

  const fs::path temp = makeTemp();
  const fs::path anchors = temp / "anchors";
  const fs::path certs = temp / "certs";
  std::unique_ptr<testing_program::Process> server;
  std::string port;
};

TEST_F(WslStepForReal, DebiansStoreTakesTheCaAndGivesItBack) {
  std::string root = slurp(testing_tls::pem("root"));
  while (!root.empty() && root.back() == '\n') root.pop_back();  // as the store hands it on
  EXPECT_NE(curl().find("refused"), std::string::npos);

  auto installed = step("install", root);
  ASSERT_TRUE(installed) << installed.error << installed.value;
  EXPECT_NE(installed.value.find("kestrune-wsl: installed"), std::string::npos) << installed.value;
  EXPECT_EQ(curl(), "200");
  EXPECT_NE(slurp(certs / "ca-certificates.crt").find(root), std::string::npos);

  auto shown = step("show", "");
  ASSERT_TRUE(shown) << shown.error;
  EXPECT_EQ(shown.value, "kestrune-wsl: file\n" + root + "\n");

  auto removed = step("remove", root);
  ASSERT_TRUE(removed) << removed.error << removed.value;
  EXPECT_NE(removed.value.find("kestrune-wsl: removed"), std::string::npos) << removed.value;
  EXPECT_FALSE(fs::exists(anchors / "kestrune-ca.crt"));
  EXPECT_EQ(slurp(certs / "ca-certificates.crt").find(root), std::string::npos);
  EXPECT_NE(curl().find("refused"), std::string::npos);
}

}  // namespace
