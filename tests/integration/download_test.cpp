// The certificate download of the real program, as an attacker between the
// program and the service would try it: the program reaches the stand-in
// service over TLS, trusting the tests' root (support/tls.hpp) beside the
// public ones, and installs only CA certificates (and, when pins are set,
// only pinned ones). Every refusal leaves the machine exactly as it was: the
// list of certificates an earlier run kept, every CA file, every store, and
// no tool called.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/tls.hpp"
#include "support/wizard.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_program::RunningProgram;
using testing_sandbox::slurp;
using testing_sandbox::spit;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
const std::string kCertTwo = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");
constexpr std::size_t kReplyLimit = 65536;

// Runs a command to its end; what it printed on standard output.
std::string outputOf(const std::string& program, const std::vector<std::string>& args) {
  testing_program::Process p(program, args);
  std::string out;
  std::optional<int> status;
  while (!(status = p.wait(std::chrono::milliseconds(10)))) out += p.drainOutput();
  out += p.drainOutput();
  EXPECT_EQ(status, 0) << program << ": " << p.stderrText();
  return out;
}

// The SHA-256 fingerprint of a PEM certificate as openssl prints it
// ("AB:CD:..."), and as 64 lower-case hex digits.
std::string opensslFingerprint(const std::string& pem) {
  std::string out = outputOf("openssl", {"x509", "-noout", "-fingerprint", "-sha256", "-in", pem});
  auto equals = out.find('=');
  if (equals == std::string::npos) return {};
  out = out.substr(equals + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
std::string hexFingerprint(const std::string& pem) {
  std::string hex;
  for (char c : opensslFingerprint(pem))
    if (c != ':') hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// `text` followed by comment lines up to exactly `size` bytes.
std::string paddedTo(const std::string& text, std::size_t size) {
  std::string out = text;
  while (out.size() < size) out += std::string(std::min<std::size_t>(63, size - out.size() - 1), '#') + "\n";
  return out;
}

// Every file under `root` with its bytes, and every folder (as "/"), but
// what lies in `skipped` (a folder relative to `root`).
std::map<std::string, std::string> contentsOf(const fs::path& root, const std::string& skipped = {}) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).generic_string();
    if (!skipped.empty() && name == skipped) {
      it.disable_recursion_pending();
      continue;
    }
    out[name] = it->is_directory() ? std::string("/") : slurp(it->path());
  }
  return out;
}

// The names whose entries differ between two contentsOf.
std::string differences(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  for (auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) out += " " + name;
  for (auto& [name, bytes] : b)
    if (!a.count(name)) out += " " + name;
  return out;
}

// The program's own log of its runs, which every start writes to.
constexpr const char* kLogFolder = "ProgramData/Kestrune/logs";

class Download : public ::testing::Test {
 public:
  testing_sandbox::Sandbox box;
  testing_service::StandInService service;  // TLS, with the server certificate

  fs::path caDir() const { return box.drive / "ProgramData" / "Kestrune" / "CA"; }
  fs::path listFile() const { return caDir() / "kestrune-ca-list.crt"; }
  fs::path lastFile() const { return caDir() / "kestrune-ca-last.crt"; }
  static std::string downloadLine(const std::string& scheme, const testing_service::StandInService& from) {
    return "download certificate from " + scheme + "://" + from.host() + "/kestrune-ca.crt";
  }

  // Serves `body` as the certificate from `from`.
  void serve(testing_service::StandInService& from, const std::string& body, json settings = json::object()) {
    const fs::path file = box.root / ("served-" + std::to_string(from.port()) + ".crt");
    spit(file, body);
    settings["bodyFile"] = file.string();
    from.configure(json{{"cert", settings}}.dump());
  }

  // One run against `from` in a fresh program process, with `extra` on top
  // of the sandbox's environment; the final record. The program's standard
  // output so far is in `lastStdout`, read until it holds `awaited` (or 20 s).
  json run(const testing_service::StandInService& from, const Env& extra = {}, const std::string& awaited = {}) {
    Env env = box.env(from.host());
    for (auto& [name, value] : extra) env[name] = value;
    RunningProgram p(env);
    json info = testing_wizard::runInstallation(p.port);
    lastStdout = p.process.drainOutput();
    if (!awaited.empty())
      testing_program::waitFor(
          [&] { return (lastStdout += p.process.drainOutput()).find(awaited) != std::string::npos; },
          std::chrono::seconds(20));
    return info;
  }

  // The line of standard output that starts with "download refused: ", or
  // nothing.
  std::optional<std::string> refusalLine() const {
    const std::string prefix = "download refused: ";
    for (std::size_t at = lastStdout.find(prefix); at != std::string::npos; at = lastStdout.find(prefix, at + 1)) {
      if (at != 0 && lastStdout[at - 1] != '\n') continue;
      return lastStdout.substr(at, lastStdout.find('\n', at) - at);
    }
    return std::nullopt;
  }

  std::string lastStdout;
};

// A run over TLS installs as it always has; the certificate and both account
// lookups went over TLS, and the log names the https address.
TEST_F(Download, ARunOverTlsInstallsAndTheLogNamesTheHttpsAddress) {
  serve(service, kCertOne);
  Env env = box.env(service.host());
  RunningProgram p(env);
  json info = testing_wizard::runInstallation(p.port);
  EXPECT_EQ(info.at("error"), "");
  ASSERT_TRUE(info.at("log").is_array()) << info.dump();
  EXPECT_EQ(info.at("log")[0], downloadLine("https", service));
  EXPECT_EQ(slurp(listFile()), "\n" + kCertOne + "\n");
  EXPECT_EQ(slurp(lastFile()), kCertOne);
  ASSERT_FALSE(box.calls().empty());
  EXPECT_EQ(box.calls().front(), (std::vector<std::string>{"certutil", "-addstore", "Root", lastFile().string()}));

  EXPECT_EQ(json::parse(testing_wizard::post(p.port, "user-is-registered").body), (json{{"userIsRegistered", true}}));
  std::vector<std::pair<std::string, bool>> asked;
  for (auto& entry : service.requestLog()) asked.push_back({entry.at("target"), entry.at("tls")});
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, bool>>{
                       {"/kestrune-ca.crt", true}, {"/api/user/link", true}, {"/user/k-123", true}}));
}

// Replies that pass every check: the list gets the text exactly as it came,
// whatever stands around the certificates; up to the limit exactly.
TEST_F(Download, RepliesOfCaCertificatesAreInstalledAsTheyCame) {
  const std::string pinOne = hexFingerprint(FIXTURES_DIR "/certs/ca-one.pem");
  const std::string pinTwo = hexFingerprint(FIXTURES_DIR "/certs/ca-two.pem");
  ASSERT_EQ(pinOne.size(), 64u);
  ASSERT_EQ(pinTwo.size(), 64u);
  std::string upperOne;
  for (char c : pinOne) upperOne += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> pins = std::nullopt;
  } cases[] = {
      {"one CA", kCertOne},
      {"two CAs", kCertOne + kCertTwo},
      {"text around the certificate", "Kestrune root CA\r\nissued for the filter\n" + kCertOne + "\n-- end --\n"},
      {"exactly the limit", paddedTo(kCertOne, kReplyLimit)},
      {"pinned, lower-case hex", kCertOne, pinOne},
      {"pinned, as openssl prints it", kCertOne, opensslFingerprint(FIXTURES_DIR "/certs/ca-one.pem")},
      {"pinned among others, commas", kCertOne, pinTwo + "," + upperOne},
      {"pinned among others, semicolons and spaces", kCertOne, " " + pinTwo + " ;\t" + pinOne + "\n"},
      {"both pinned, both served", kCertTwo + kCertOne, pinOne + " " + pinTwo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(box.drive / "ProgramData");
    serve(service, c.body);
    json info = run(service, {{"KESTRUNE_CA_SHA256", c.pins}});
    EXPECT_EQ(info.at("error"), "") << lastStdout;
    EXPECT_EQ(slurp(listFile()), "\n" + c.body + "\n");
    EXPECT_EQ(slurp(lastFile()), c.body);
  }
}

// Plain HTTP is a build choice only together with pins: the pinned CA then
// comes over plain HTTP and is installed.
TEST_F(Download, APinnedCertificateOverPlainHttpIsInstalled) {
  serve(service, kCertOne);
  json info = run(service, {{"KESTRUNE_CA_DOWNLOAD_SCHEME", "http"},
                            {"KESTRUNE_CA_SHA256", hexFingerprint(FIXTURES_DIR "/certs/ca-one.pem")}});
  EXPECT_EQ(info.at("error"), "") << lastStdout;
  ASSERT_TRUE(info.at("log").is_array()) << info.dump();
  EXPECT_EQ(info.at("log")[0], downloadLine("http", service));
  EXPECT_EQ(slurp(listFile()), "\n" + kCertOne + "\n");
  auto log = service.requestLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].at("target"), "/kestrune-ca.crt");
  EXPECT_EQ(log[0].at("tls"), false);
}

// Each attack ends the run with the download error and changes nothing: the
// list an earlier run left, every other file of the machine, no tool called.
TEST_F(Download, AttacksEndInTheDownloadErrorAndChangeNothing) {
  // The machine as an earlier good run left it.
  serve(service, kCertTwo);
  ASSERT_EQ(run(service).at("error"), "");
  ASSERT_EQ(slurp(listFile()), "\n" + kCertTwo + "\n");

  const std::string serverPem = testing_tls::pem("server");
  const std::string request = outputOf(
      "openssl", {"req", "-new", "-key", testing_tls::key("server"), "-subj", "/CN=a request", "-outform", "PEM"});
  ASSERT_NE(request.find("-----BEGIN CERTIFICATE REQUEST-----"), std::string::npos);
  // A CERTIFICATE block whose contents are cut short: no certificate parses.
  std::string torn = kCertOne.substr(0, kCertOne.find('\n', 200) + 1) + "-----END CERTIFICATE-----\n";
  const std::string pinOne = hexFingerprint(FIXTURES_DIR "/certs/ca-one.pem");
  const std::string pinTwo = hexFingerprint(FIXTURES_DIR "/certs/ca-two.pem");
  const std::string leafPin = hexFingerprint(serverPem);

  struct Attack {
    std::string name;
    std::optional<std::string> tls;         // the certificate of the server answering; nothing: plain HTTP
    std::string body;                       // served as the certificate
    Env env = {};                           // on top of the sandbox's
    bool answered = false;                  // a reply came: the download line is logged
    std::vector<std::string> refusal = {};  // what the "download refused: " line names
    bool redirectToPlainHttp = false;
    bool asked = true;  // the service heard the request
  } attacks[] = {
      {"the host answering plain HTTP", std::nullopt, kCertOne},
      {"a self-signed server certificate", "self-signed", kCertOne},
      {"a server certificate for another name", "other-name", kCertOne},
      {"an expired server certificate", "expired", kCertOne},
      {"a redirect from https to plain http", "server", kCertOne, {}, false, {}, true},
      {"a leaf certificate", "server", slurp(serverPem), {}, true, {"not a CA", "SHA-256 " + leafPin}},
      {"a CA and a private key", "server", kCertOne + slurp(testing_tls::key("server")), {}, true, {"PRIVATE KEY"}},
      {"a CA and a certificate request", "server", kCertOne + request, {}, true, {"CERTIFICATE REQUEST"}},
      {"a certificate that does not parse", "server", torn, {}, true, {"does not parse"}},
      {"the old marker and no certificate",
       "server",
       "not a certificate, but it says -BEGIN CERTIFICATE- here\n",
       {},
       true,
       {"no PEM certificate"}},
      {"a CA padded past the limit", "server", paddedTo(kCertOne, kReplyLimit + 1), {}, true, {"limit of 65536"}},
      {"a CA that is not pinned",
       "server",
       kCertTwo,
       {{"KESTRUNE_CA_SHA256", pinOne}},
       true,
       {"pinned", "SHA-256 " + pinTwo}},
      {"a pinned CA beside one that is not",
       "server",
       kCertOne + kCertTwo,
       {{"KESTRUNE_CA_SHA256", pinOne}},
       true,
       {"pinned", "SHA-256 " + pinTwo}},
      {"plain http without a pin",
       "server",
       kCertOne,
       {{"KESTRUNE_CA_DOWNLOAD_SCHEME", "http"}},
       false,
       {},
       false,
       false},
  };

  const auto machine = contentsOf(box.drive, kLogFolder);
  const auto home = contentsOf(box.home);
  const std::string list = slurp(listFile());
  for (const auto& a : attacks) {
    SCOPED_TRACE(a.name);
    fs::remove(box.standins / "calls.log");
    testing_service::StandInService attacker({}, a.tls);
    serve(attacker, a.body,
          a.redirectToPlainHttp ? json{{"redirects", 1}, {"location", attacker.httpUrl("/kestrune-ca.crt")}}
                                : json::object());
    json info = run(attacker, a.env, a.answered ? "download refused: " : "");

    json log = a.answered ? json::array({downloadLine("https", attacker)}) : json();
    EXPECT_EQ(info, (json{{"log", log}, {"error", "error download certificate"}, {"finish", true}}));
    EXPECT_TRUE(slurp(listFile()) == list) << "the list changed";
    const auto machineNow = contentsOf(box.drive, kLogFolder);
    EXPECT_TRUE(machineNow == machine) << "changed on the machine:" << differences(machine, machineNow);
    const auto homeNow = contentsOf(box.home);
    EXPECT_TRUE(homeNow == home) << "changed in the home folder:" << differences(home, homeNow);
    EXPECT_TRUE(box.calls().empty()) << box.calls().size() << " tool calls";

    std::vector<std::pair<std::string, bool>> asked;
    for (auto& entry : attacker.requestLog()) asked.push_back({entry.at("target"), entry.at("tls")});
    using Asked = std::vector<std::pair<std::string, bool>>;
    if (!a.asked) {
      EXPECT_EQ(asked, Asked{});
    } else if (a.tls == "server") {
      // Over valid TLS the one request was heard, and never again in plain.
      EXPECT_EQ(asked, (Asked{{"/kestrune-ca.crt", true}}));
    } else {
      // The handshake failed: nothing was asked in the clear instead.
      EXPECT_EQ(asked, Asked{});
    }
    if (a.answered) {
      auto line = refusalLine();
      ASSERT_TRUE(line.has_value()) << lastStdout;
      for (const auto& named : a.refusal) EXPECT_NE(line->find(named), std::string::npos) << *line;
    }
  }
}

// The certificate comes from the configured web host alone: a redirect to
// another host, or to the same server under another name (an address for
// its name, or the other way round), ends the run with the download error
// and changes nothing, and the log's debug line names where it pointed. Over
// plain HTTP with pins it is the same. A redirect on the host itself is
// followed and installs.
TEST_F(Download, ARedirectOffTheWebHostEndsInTheDownloadErrorAndChangesNothing) {
  testing_service::StandInService other;  // TLS, with the server certificate too
  serve(other, kCertOne);
  serve(service, kCertOne);
  const std::string port = std::to_string(service.port());
  const std::string byName = "localhost:" + port;
  const std::string pin = hexFingerprint(FIXTURES_DIR "/certs/ca-one.pem");
  const Env plainWithPin = {{"KESTRUNE_CA_DOWNLOAD_SCHEME", "http"}, {"KESTRUNE_CA_SHA256", pin}};
  struct Case {
    std::string name;
    std::string webHost;
    std::string location;  // of the one redirect the web host answers with
    Env env = {};
    bool installs = false;
  };
  const Case cases[] = {
      {"to another host", service.host(), other.url("/kestrune-ca.crt")},
      {"to the same server by its address", byName, service.url("/kestrune-ca.crt")},
      {"to the same server by its name", service.host(), "https://" + byName + "/kestrune-ca.crt"},
      {"plain HTTP, to another host", service.host(), other.httpUrl("/kestrune-ca.crt"), plainWithPin},
      {"plain HTTP, to the same server by its name", service.host(), "http://" + byName + "/kestrune-ca.crt",
       plainWithPin},
      {"on the host itself, by its name in capitals",
       byName,
       "https://LOCALHOST:" + port + "/kestrune-ca.crt",
       {},
       true},
      {"plain HTTP, up to https on the host itself", service.host(), service.url("/kestrune-ca.crt"), plainWithPin,
       true},
  };
  // The machine as an earlier good run left it.
  ASSERT_EQ(run(service).at("error"), "");
  ASSERT_EQ(slurp(lastFile()), kCertOne);
  const fs::path log = box.drive / kLogFolder / "ardentix.log";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(box.standins / "calls.log");
    service.reset();
    other.reset();
    serve(other, kCertOne);
    serve(service, kCertOne, json{{"redirects", 1}, {"location", c.location}});
    const auto machine = contentsOf(box.drive, kLogFolder);
    const auto home = contentsOf(box.home);

    Env env = box.env(c.webHost);
    for (auto& [name, value] : c.env) env[name] = value;
    RunningProgram p(env);
    json info = testing_wizard::runInstallation(p.port);
    EXPECT_TRUE(other.requestLog().empty()) << other.requestLog().dump();
    if (c.installs) {
      EXPECT_EQ(info.at("error"), "") << info.dump();
      EXPECT_FALSE(box.calls().empty());
      EXPECT_EQ(service.requestedTargets(), (std::vector<std::string>{"/kestrune-ca.crt", "/kestrune-ca.crt"}));
      continue;
    }
    EXPECT_EQ(info, (json{{"log", json()}, {"error", "error download certificate"}, {"finish", true}}));
    EXPECT_EQ(service.requestedTargets(), std::vector<std::string>{"/kestrune-ca.crt"});
    const auto machineNow = contentsOf(box.drive, kLogFolder);
    EXPECT_TRUE(machineNow == machine) << "changed on the machine:" << differences(machine, machineNow);
    const auto homeNow = contentsOf(box.home);
    EXPECT_TRUE(homeNow == home) << "changed in the home folder:" << differences(home, homeNow);
    EXPECT_TRUE(box.calls().empty()) << box.calls().size() << " tool calls";
    const std::string debugLine =
        "debug: download refused: Get \"" + c.location + "\": a redirect away from " + c.webHost + " is not followed";
    EXPECT_TRUE(testing_program::waitFor([&] { return slurp(log).find(debugLine) != std::string::npos; },
                                         std::chrono::seconds(20)))
        << debugLine << "\n"
        << slurp(log);
  }
}

}  // namespace
