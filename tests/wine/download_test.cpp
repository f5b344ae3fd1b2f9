// The download through WinHTTP, under Wine: the program's HTTP client
// (platform/windows/http_exchange.cpp behind the portable redirect loop) run
// through the platform probe against TLS stand-ins of the service, and whole
// runs of the x64 twin against its TLS stand-in: trusted through the prefix's
// machine Root store, refused for a root that is not there, and carried by a
// proxy that is set as `netsh winhttp set proxy` sets it.
//
// What Wine cannot show: revocation (Wine's WinHTTP reports a failed
// revocation check as a channel error without the reason, and the tests'
// certificates name no revocation server) and automatic proxy detection (WPAD,
// PAC scripts); the unit tests of base/tls_policy and base/proxy_choice cover
// those decisions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/tls.hpp"
#include "support/twin.hpp"
#include "support/wine.hpp"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;
using testing_sandbox::slurp;
using testing_service::StandInService;
using testing_wine::unhex;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");

// The requests a stand-in logged for the certificate's route.
std::vector<json> certificateRequests(StandInService& service) {
  std::vector<json> out;
  for (auto& entry : service.requestLog())
    if (entry.at("path") == "/kestrune-ca.crt") out.push_back(entry);
  return out;
}

// ---- the client, through the platform probe --------------------------------

class WinHttpUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    WINE_SKIP_UNLESS(testing_wine::fixturesDir() / "platform_probe.exe",
                     testing_wine::fixturesDir() / "root_store.exe");
    char tmpl[] = "/tmp/ardentix-wine-XXXXXX";
    root = mkdtemp(tmpl);
    testing_twin::trustTestRoot();
  }
  void TearDown() override {
    if (!root.empty()) testing_sandbox::removeTree(root);
  }

  // A TLS stand-in with the PKI's certificate `certificate`, serving kCertOne.
  static std::unique_ptr<StandInService> serviceWith(const std::string& certificate) {
    std::vector<std::string> args{"--cert", std::string(FIXTURES_DIR) + "/certs/ca-one.pem"};
    for (auto& a : testing_tls::serviceArgs(certificate)) args.push_back(a);
    return std::make_unique<StandInService>(args);
  }
  static std::string httpsUrl(const StandInService& service, const std::string& target = "/kestrune-ca.crt") {
    return "https://localhost:" + std::to_string(service.port()) + target;
  }
  static json get(const std::string& url, json extra = json::object()) {
    extra["op"] = "http-get";
    extra["url"] = url;
    return extra;
  }

  fs::path root;
};

TEST_F(WinHttpUnderWine, TheServerMustProveItsNameWithATrustedRoot) {
  struct Case {
    std::string certificate;
    bool accepted;
  } cases[] = {
      {"server", true},
      {"self-signed", false},  // its own root, not in the store
      {"other-name", false},   // a trusted root, another name
      {"expired", false},      // a trusted root, the right name, out of date
  };
  std::vector<std::unique_ptr<StandInService>> services;
  json ops = json::array();
  for (auto& c : cases) {
    services.push_back(serviceWith(c.certificate));
    ops.push_back(get(httpsUrl(*services.back())));
  }
  json results = testing_wine::probe(ops, root);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].certificate);
    const json& r = results[i];
    auto requests = certificateRequests(*services[i]);
    if (cases[i].accepted) {
      EXPECT_EQ(r.at("error"), "");
      EXPECT_EQ(r.at("status"), 200);
      EXPECT_EQ(unhex(r.at("body")), kCertOne);
      EXPECT_EQ(r.at("bodyComplete"), true);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].at("tls"), true);
      // Nothing of our own beyond the User-Agent; WinHTTP adds Host and
      // its Connection field.
      std::vector<std::string> names;
      for (auto& h : requests[0].at("headers")) names.push_back(h[0]);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "User-Agent"}));
      for (auto& h : requests[0].at("headers")) {
        if (h[0] == "User-Agent") {
          EXPECT_EQ(h[1], "Ardentix/1.0");
        }
      }
    } else {
      const std::string error = r.at("error");
      EXPECT_NE(error.find("TLS with localhost:" + std::to_string(services[i]->port()) + ": "), std::string::npos)
          << error;
      EXPECT_NE(error.find("(WinHTTP error "), std::string::npos) << error;
      EXPECT_EQ(r.at("status"), 0);
      EXPECT_TRUE(requests.empty()) << "a request reached a server that was refused";
    }
  }
}

TEST_F(WinHttpUnderWine, TheMachinesRootStoreDecidesTrust) {
  auto service = serviceWith("server");
  const std::string url = httpsUrl(*service);
  const fs::path testRoot = testing_tls::pem("root");
  testing_wine::distrustRoot(testRoot);
  json without;
  try {
    without = testing_wine::probe(json::array({get(url)}), root)[0];
  } catch (...) {
    testing_wine::trustRoot(testRoot);
    throw;
  }
  testing_wine::trustRoot(testRoot);
  json with = testing_wine::probe(json::array({get(url)}), root)[0];

  EXPECT_NE(without.at("error").get<std::string>().find("TLS with "), std::string::npos) << without;
  EXPECT_EQ(with.at("error"), "");
  EXPECT_EQ(with.at("status"), 200);
  EXPECT_EQ(certificateRequests(*service).size(), 1u);  // only the trusted attempt got as far as a request
}

TEST_F(WinHttpUnderWine, RedirectsAreTheClientsToFollowAndNeverDownToHttp) {
  auto service = serviceWith("server");
  // Three hops: an absolute https address, an absolute path, a relative one.
  service->configure(R"({"cert": {"redirects": 3}})");
  json followed = testing_wine::probe(json::array({get(httpsUrl(*service))}), root)[0];
  EXPECT_EQ(followed.at("error"), "");
  EXPECT_EQ(followed.at("status"), 200);
  EXPECT_EQ(unhex(followed.at("body")), kCertOne);
  std::vector<std::string> targets;
  for (auto& r : certificateRequests(*service)) {
    targets.push_back(r.at("target"));
    EXPECT_EQ(r.at("tls"), true);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/kestrune-ca.crt", "/kestrune-ca.crt?hop=1", "/kestrune-ca.crt?hop=2",
                                               "/kestrune-ca.crt?hop=3"}));

  // The same port answers plain HTTP: a redirect there is refused, and never asked.
  service->reset();
  const std::string down = "http://localhost:" + std::to_string(service->port()) + "/kestrune-ca.crt";
  service->configure(json{{"cert", {{"redirects", 1}, {"location", down}}}}.dump());
  json refused = testing_wine::probe(json::array({get(httpsUrl(*service))}), root)[0];
  EXPECT_NE(refused.at("error").get<std::string>().find("a redirect from https to plain http is not followed"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.at("status"), 0);
  EXPECT_EQ(certificateRequests(*service).size(), 1u);
}

// WinHTTP follows no redirect of its own: one off the host asked (another
// server, or the same one under its address) ends in the portable rule's
// error, and that address hears nothing.
TEST_F(WinHttpUnderWine, ARedirectOffTheHostAskedIsNotFollowed) {
  auto service = serviceWith("server");
  auto other = serviceWith("server");
  const std::string port = std::to_string(service->port());
  const std::string cases[] = {
      httpsUrl(*other),
      "https://127.0.0.1:" + port + "/kestrune-ca.crt",
  };
  for (const std::string& location : cases) {
    SCOPED_TRACE(location);
    service->reset();
    other->reset();
    service->configure(json{{"cert", {{"redirects", 1}, {"location", location}}}}.dump());
    json refused = testing_wine::probe(json::array({get(httpsUrl(*service))}), root)[0];
    EXPECT_EQ(refused.at("error"),
              "Get \"" + location + "\": a redirect away from localhost:" + port + " is not followed");
    EXPECT_EQ(refused.at("status"), 0);
    EXPECT_EQ(certificateRequests(*service).size(), 1u);
    EXPECT_TRUE(certificateRequests(*other).empty());
  }
}

TEST_F(WinHttpUnderWine, BodiesAreCutAtTheLimitAndBrokenOnesMarked) {
  auto service = serviceWith("server");
  const std::string big(5000, 'b');
  const fs::path bigFile = root / "big.txt";
  testing_sandbox::spit(bigFile, big);
  struct Case {
    const char* name;
    json settings;
    json request;
    std::string body;
    bool complete, tooLarge;
  } cases[] = {
      // Announced over the limit: the body is not read.
      {"announced", {{"bodyFile", bigFile.string()}, {"framing", "length"}}, {{"bodyLimit", 1000}}, "", false, true},
      // Chunked, so found over the limit while read: the limit's worth is kept.
      {"chunked",
       {{"bodyFile", bigFile.string()}, {"framing", "chunked"}},
       {{"bodyLimit", 1000}},
       big.substr(0, 1000),
       false,
       true},
      {"within", {{"bodyFile", bigFile.string()}, {"framing", "chunked"}}, {{"bodyLimit", 5000}}, big, true, false},
      // Content-Length larger than what came before the connection closed.
      {"cut",
       {{"bodyFile", bigFile.string()}, {"mode", "cut"}, {"cutAt", 1200}},
       json::object(),
       big.substr(0, 1200),
       false,
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->reset();
    service->configure(json{{"cert", c.settings}}.dump());
    json r = testing_wine::probe(json::array({get(httpsUrl(*service), c.request)}), root)[0];
    EXPECT_EQ(r.at("error"), "");
    EXPECT_EQ(r.at("status"), 200);
    EXPECT_EQ(unhex(r.at("body")), c.body);
    EXPECT_EQ(r.at("bodyComplete"), c.complete);
    EXPECT_EQ(r.at("bodyTooLarge"), c.tooLarge);
  }
}

TEST_F(WinHttpUnderWine, AServerThatNeverAnswersIsGivenUpAfterTheStallLimit) {
  auto service = serviceWith("server");
  service->configure(R"({"cert": {"mode": "stall"}})");
  json r = testing_wine::probe(json::array({get(httpsUrl(*service), {{"stallMs", 1500}})}), root)[0];
  EXPECT_NE(r.at("error").get<std::string>().find("reading the reply: nothing received for 1500 ms"), std::string::npos)
      << r;
  EXPECT_EQ(r.at("status"), 0);
}

// ---- whole runs of the twin -------------------------------------------------

using Twin = testing_twin::Twin;

TEST_F(Twin, DownloadsTheCaOverTlsFromAServerOfATrustedRoot) {
  testing_sandbox::spit(box->root / "served.crt", kCertOne);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  auto port = start();
  json info = runInstallation(port);
  EXPECT_EQ(info.at("error"), "");
  EXPECT_EQ(info.at("log")[0], "download certificate from " + testing_twin::caUrl());
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
  auto requests = certificateRequests(*service);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].at("tls"), true);
  EXPECT_EQ(requests[0].at("absoluteForm"), false);  // no proxy on the way
  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
}

TEST_F(Twin, AServerOfAnUntrustedRootGivesTheDownloadErrorAndChangesNothing) {
  service.reset();
  service = std::make_unique<StandInService>(testing_twin::serviceArgs("self-signed"));
  testing_sandbox::spit(box->root / "served.crt", kCertOne);
  service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
  auto port = start();
  json info = runInstallation(port);
  EXPECT_EQ(info.at("error"), "error download certificate");
  EXPECT_TRUE(certificateRequests(*service).empty()) << "a request reached the refused server";
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(caDir(), ec) || fs::is_empty(caDir(), ec)) << "files were written to " << caDir();
  for (auto& call : box->calls()) EXPECT_NE(call.at(0), "certutil");
  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
}

// The twin's web host is localhost:28080: a redirect to the same stand-in by
// its address is off that host, and the run ends in the download error with
// nothing written and the log naming where it pointed.
TEST_F(Twin, ARedirectOffTheWebHostGivesTheDownloadErrorAndChangesNothing) {
  testing_sandbox::spit(box->root / "served.crt", kCertOne);
  const std::string location = "https://127.0.0.1:" + std::to_string(service->port()) + "/kestrune-ca.crt";
  service->configure(
      json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}, {"redirects", 1}, {"location", location}}}}
          .dump());
  auto port = start();
  json info = runInstallation(port);
  EXPECT_EQ(info.at("error"), "error download certificate");
  EXPECT_EQ(certificateRequests(*service).size(), 1u);
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(caDir(), ec) || fs::is_empty(caDir(), ec)) << "files were written to " << caDir();
  for (auto& call : box->calls()) EXPECT_NE(call.at(0), "certutil");
  (void)testing_http::fetchEnding(port, "/shutdown");
  EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
  const std::string line = "download refused: Get \"" + location +
                           "\": a redirect away from localhost:" + std::to_string(service->port()) + " is not followed";
  const fs::path log = systemDrive() / "ProgramData" / "Kestrune" / "logs" / "ardentix.log";
  EXPECT_NE(slurp(log).find(line), std::string::npos) << line << "\n" << slurp(log);
}

// WinHTTP's own proxy setting (HKLM\...\Internet Settings\Connections,
// value WinHttpSettings, as `netsh winhttp set proxy` writes it), for the
// time of a test: a 32-bit size field (0x18), a counter, flags (3: direct
// and a proxy), then the proxy and the bypass list, each a 32-bit length and
// its ASCII bytes.
class WinHttpProxySetting {
 public:
  explicit WinHttpProxySetting(const std::string& proxy) {
    std::string blob;
    auto word = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    word(0x18);
    word(0);
    word(3);
    word(static_cast<std::uint32_t>(proxy.size()));
    blob += proxy;
    word(0);
    std::string hex;
    for (unsigned char c : blob) {
      static const char digits[] = "0123456789abcdef";
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    reg({"add", kKey, "/v", "WinHttpSettings", "/t", "REG_BINARY", "/d", hex, "/f"});
  }
  ~WinHttpProxySetting() { reg({"delete", kKey, "/v", "WinHttpSettings", "/f"}); }
  WinHttpProxySetting(const WinHttpProxySetting&) = delete;
  WinHttpProxySetting& operator=(const WinHttpProxySetting&) = delete;

  static bool present() {
    std::string out = testing_wine::run("reg", {"query", kKey, "/v", "WinHttpSettings"});
    return out.find("WinHttpSettings") != std::string::npos;
  }

 private:
  static constexpr const char* kKey =
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static void reg(const std::vector<std::string>& args) { (void)testing_wine::run("reg", args); }
};

// The proxy fixture (fixtures/service/connect_proxy.py) for the time of a
// test: its port, and the requests it carried.
class ForwardingProxy {
 public:
  ForwardingProxy() : m_process("python3", {std::string(FIXTURES_DIR) + "/service/connect_proxy.py", "--port", "0"}) {
    std::string line = m_process.readLine();
    m_port = static_cast<unsigned short>(std::atoi(line.c_str()));
    if (m_port == 0) throw std::runtime_error("the proxy printed no port: '" + line + "' " + m_process.stderrText());
  }
  unsigned short port() const { return m_port; }
  // Waits (bounded) until it has logged a request with `method` and `target`.
  bool carried(const std::string& method, const std::string& target) {
    return testing_program::waitFor(
        [&] {
          for (std::string part; !(part = m_process.readLine(std::chrono::milliseconds(100))).empty();) {
            m_pending += part;
            if (m_pending.back() != '\n') continue;  // the rest of the line comes with the next read
            m_log.push_back(json::parse(m_pending));
            m_pending.clear();
          }
          return std::any_of(m_log.begin(), m_log.end(),
                             [&](const json& e) { return e.at("method") == method && e.at("target") == target; });
        },
        std::chrono::seconds(20));
  }
  const std::vector<json>& log() const { return m_log; }

 private:
  testing_program::Process m_process;
  unsigned short m_port = 0;
  std::string m_pending;
  std::vector<json> m_log;
};

TEST_F(Twin, ARunGoesThroughTheProxyOfWinHttpsOwnSetting) {
  ForwardingProxy proxy;
  {
    WinHttpProxySetting setting("127.0.0.1:" + std::to_string(proxy.port()));
    ASSERT_TRUE(WinHttpProxySetting::present());
    testing_sandbox::spit(box->root / "served.crt", kCertOne);
    service->configure(json{{"cert", {{"bodyFile", (box->root / "served.crt").string()}}}}.dump());
    auto port = start();
    EXPECT_EQ(testing_wizard::post(port, "user-is-registered").body, R"({"userIsRegistered": true})");
    json info = runInstallation(port);
    EXPECT_EQ(info.at("error"), "");
    EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
    (void)testing_http::fetchEnding(port, "/shutdown");
    EXPECT_EQ(program->exitCode(std::chrono::seconds(30)), 0);
  }
  EXPECT_FALSE(WinHttpProxySetting::present());

  EXPECT_TRUE(proxy.carried("CONNECT", testing_twin::serviceHost())) << json(proxy.log()).dump();
  auto requests = certificateRequests(*service);
  ASSERT_FALSE(requests.empty());
  for (auto& r : requests) {
    EXPECT_EQ(r.at("tls"), true);
    EXPECT_EQ(r.at("absoluteForm"), true);  // what a client sends inside a proxy's tunnel
  }
}

}  // namespace
