// What the installation is for: after a run, real Node.js (with the
// NODE_EXTRA_CA_CERTS value that setx was given) and real git (with its global
// configuration) trust a TLS server whose certificate the service's CA
// signed. Before the run both refuse it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace fs = std::filesystem;

namespace {

using testing_program::Process;
using testing_sandbox::slurp;

// Runs a command to its end; its exit status and what it printed on both streams.
std::pair<int, std::string> capture(const std::string& program, const std::vector<std::string>& args,
                                    const std::map<std::string, std::optional<std::string>>& env = {}) {
  Process p(program, args, env);
  std::string out;
  std::optional<int> status;
  while (!(status = p.wait(std::chrono::milliseconds(10)))) out += p.drainOutput();
  out += p.drainOutput();
  return {*status, out + p.stderrText()};
}

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path d = box.root;
    auto ok = [](const std::pair<int, std::string>& r) { ASSERT_EQ(r.first, 0) << r.second; };
    ok(capture("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "ca.key").string(), "-out",
                           (d / "ca.pem").string(), "-days", "2", "-subj", "/CN=Kestrune Test Root", "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    ok(capture("openssl",
               {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "server.key").string(), "-out",
                (d / "server.csr").string(), "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
    ok(capture("openssl", {"x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.pem").string(), "-CAkey",
                           (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(), "-days",
                           "2", "-copy_extensions", "copy"}));
    server = std::make_unique<Process>(
        "openssl", std::vector<std::string>{"s_server", "-accept", "127.0.0.1:0", "-cert", (d / "server.pem").string(),
                                            "-key", (d / "server.key").string(), "-www"});
    for (int i = 0; i < 5 && port.empty(); ++i) {
      std::string line = server->readLine(std::chrono::seconds(10));
      if (line.rfind("ACCEPT 127.0.0.1:", 0) == 0) port = line.substr(17, line.size() - 18);
    }
    ASSERT_FALSE(port.empty()) << server->stderrText();
    box.addTool("git", "/usr/bin/git");
  }

  // Node.js fetching the page: "200" on success, the TLS error's code otherwise.
  std::string nodeFetch(std::optional<std::string> extraCerts) {
    std::string script = "require('https').get('https://127.0.0.1:" + port +
                         "/', r => { console.log(r.statusCode); process.exit(0); })"
                         ".on('error', e => { console.log(e.code); process.exit(1); });";
    auto env = box.env("");
    env["PATH"] = "/usr/bin:/bin:/usr/local/bin";
    env["NODE_EXTRA_CA_CERTS"] = extraCerts;
    return capture("node", {"-e", script}, env).second;
  }

  // git asking the server for a repository: what it said.
  std::string gitFetch() {
    auto env = box.env("");
    env["PATH"] = "/usr/bin:/bin";
    env["GIT_TERMINAL_PROMPT"] = "0";
    return capture("git", {"ls-remote", "https://127.0.0.1:" + port + "/repo.git"}, env).second;
  }

  testing_sandbox::Sandbox box;
  testing_service::StandInService service;
  std::unique_ptr<Process> server;
  std::string port;
};

TEST_F(Trust, NodeAndGitTrustTheServiceAfterARunAndNotBefore) {
  service.configure(nlohmann::json{{"cert", {{"bodyFile", (box.root / "ca.pem").string()}}}}.dump());

  EXPECT_NE(nodeFetch(std::nullopt).find("UNABLE_TO_VERIFY_LEAF_SIGNATURE"), std::string::npos);
  EXPECT_NE(gitFetch().find("certificate"), std::string::npos);  // verification failed

  testing_program::RunningProgram program(box.env(service.host()));
  auto info = testing_wizard::runInstallation(program.port);
  ASSERT_EQ(info.at("error"), "");
  ASSERT_EQ(info.at("log")[4], "git install certificate") << info.dump();

  std::string nodeVariable;
  for (auto& call : box.calls())
    if (call.size() == 4 && call[0] == "setx" && call[1] == "NODE_EXTRA_CA_CERTS") nodeVariable = call[2];
  ASSERT_FALSE(nodeVariable.empty());
  EXPECT_EQ(nodeFetch(nodeVariable), "200\n");

  // The TLS handshake succeeds; what git then gets is no repository.
  std::string git = gitFetch();
  EXPECT_EQ(git.find("SSL"), std::string::npos) << git;
  EXPECT_EQ(git.find("certificate"), std::string::npos) << git;
  EXPECT_NE(git.find("fatal"), std::string::npos) << git;
}

}  // namespace
