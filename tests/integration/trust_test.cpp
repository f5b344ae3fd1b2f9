// What the installation is for: after a run, real Node.js (with the
// NODE_EXTRA_CA_CERTS value that setx was given), real git (with its global
// configuration) and Debian's Python with requests and pip (with the
// REQUESTS_CA_BUNDLE value the run left in the registry stand-in) trust a TLS
// server whose certificate the service's CA signed, as do Python's default
// ssl context, Debian's AWS CLI and the Google Cloud CLI with the
// SSL_CERT_FILE, AWS_CA_BUNDLE and CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE values
// it left. Before the run they all refuse it, and after a removal Node.js and
// git refuse it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/http_client.hpp"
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

// A CA (ca.pem, ca.key) and a server certificate for 127.0.0.1 that it signed
// (server.pem, server.key), made in `d`.
void makeCertificates(const fs::path& d) {
  auto ok = [](const std::pair<int, std::string>& r) { ASSERT_EQ(r.first, 0) << r.second; };
  ok(capture("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "ca.key").string(), "-out",
                         (d / "ca.pem").string(), "-days", "2", "-subj", "/CN=Kestrune Test Root", "-addext",
                         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
  ok(capture("openssl",
             {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "server.key").string(), "-out",
              (d / "server.csr").string(), "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
  ok(capture("openssl", {"x509", "-req", "-in", (d / "server.csr").string(), "-CA", (d / "ca.pem").string(), "-CAkey",
                         (d / "ca.key").string(), "-CAcreateserial", "-out", (d / "server.pem").string(), "-days", "2",
                         "-copy_extensions", "copy"}));
}

class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path d = box.root;
    ASSERT_NO_FATAL_FAILURE(makeCertificates(d));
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
  ASSERT_EQ(info.at("log")[5], "git install certificate") << info.dump();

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

  // The removal takes it back: the variable is gone from the registry, and
  // both refuse the server again, Node.js even with the value it had. (One
  // program at a time: the wizard is closed first.)
  (void)testing_http::fetchEnding(program.port, "/shutdown");
  EXPECT_EQ(program.process.wait(), 0);
  testing_program::RunningProgram removal(box.env(service.host()), {}, {"--uninstall"});
  testing_wizard::post(removal.port, "remove");
  ASSERT_EQ(testing_wizard::waitForFinish(removal.port).at("error"), "");
  EXPECT_FALSE(fs::exists(box.drive / "Registry" / "Environment" / "NODE_EXTRA_CA_CERTS"));
  EXPECT_NE(nodeFetch(std::nullopt).find("UNABLE_TO_VERIFY_LEAF_SIGNATURE"), std::string::npos);
  EXPECT_NE(nodeFetch(nodeVariable).find("UNABLE_TO_VERIFY_LEAF_SIGNATURE"), std::string::npos);
  git = gitFetch();
  EXPECT_NE(git.find("certificate"), std::string::npos) << git;
}

// ---- Python: requests and pip ------------------------------------------------

// Debian's interpreter with Debian's requests and pip, not whatever python3
// comes first on this machine's PATH.
const std::string kPython = "/usr/bin/python3";

// An HTTPS server of the files of a folder, over the certificate the test's CA
// signed; it prints its port. Arguments: the folder, certificate, key.
constexpr const char* kFileServer = R"(
import http.server, os, ssl, sys
os.chdir(sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// The smallest wheel pip takes: a module, METADATA, WHEEL and RECORD.
constexpr const char* kWheelMaker = R"(
import base64, hashlib, sys, zipfile
files = {
    "tinypkg/__init__.py": b"VALUE = 1\n",
    "tinypkg-1.0.dist-info/METADATA": b"Metadata-Version: 2.1\nName: tinypkg\nVersion: 1.0\n",
    "tinypkg-1.0.dist-info/WHEEL": b"Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = ""
for name, data in files.items():
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    record += name + ",sha256=" + digest + "," + str(len(data)) + "\n"
record += "tinypkg-1.0.dist-info/RECORD,,\n"
with zipfile.ZipFile(sys.argv[1], "w") as wheel:
    for name, data in files.items():
        wheel.writestr(name, data)
    wheel.writestr("tinypkg-1.0.dist-info/RECORD", record)
)";

constexpr const char* kWheel = "tinypkg-1.0-py3-none-any.whl";

class PythonTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kPython)) GTEST_SKIP() << kPython << " is missing (scripts/install-deps.sh installs it)";
    const fs::path d = box.root;
    ASSERT_NO_FATAL_FAILURE(makeCertificates(d));
    // A package index in the "simple" layout that pip reads: one project,
    // one wheel.
    const fs::path site = d / "site";
    testing_sandbox::spit(site / "simple" / "index.html", "<a href=\"tinypkg/\">tinypkg</a>\n");
    testing_sandbox::spit(site / "simple" / "tinypkg" / "index.html",
                          std::string("<a href=\"../../packages/") + kWheel + "\">" + kWheel + "</a>\n");
    fs::create_directories(site / "packages");
    auto made = capture(kPython, {"-c", kWheelMaker, (site / "packages" / kWheel).string()});
    ASSERT_EQ(made.first, 0) << made.second;

    server = std::make_unique<Process>(
        kPython, std::vector<std::string>{"-c", kFileServer, site.string(), (d / "server.pem").string(),
                                          (d / "server.key").string()});
    port = server->readLine(std::chrono::seconds(30));
    if (!port.empty() && port.back() == '\n') port.pop_back();
    ASSERT_FALSE(port.empty()) << server->stderrText();
  }

  // Python's environment: the sandbox's, Debian's tools, no user settings of
  // pip's, and REQUESTS_CA_BUNDLE as given (unset when nothing).
  std::map<std::string, std::optional<std::string>> pythonEnv(const std::optional<std::string>& bundle) const {
    auto env = box.env("");
    env["PATH"] = "/usr/bin:/bin";
    env["REQUESTS_CA_BUNDLE"] = bundle;
    env["PYTHONNOUSERSITE"] = "1";
    env["PIP_CONFIG_FILE"] = "/dev/null";
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1";
    env["PIP_NO_CACHE_DIR"] = "1";
    env["PIP_NO_INPUT"] = "1";
    env["PIP_RETRIES"] = "0";  // a refused certificate is not tried again
    return env;
  }

  // requests fetching the server's root: "200" on success, the error otherwise.
  std::string requestsGet(const std::optional<std::string>& bundle) const {
    return capture(kPython,
                   {"-c", "import requests, sys; print(requests.get(sys.argv[1], timeout=30).status_code)",
                    "https://127.0.0.1:" + port + "/"},
                   pythonEnv(bundle))
        .second;
  }

  // pip downloading the wheel from the index into `into`: its exit status
  // and what it said.
  std::pair<int, std::string> pipDownload(const std::optional<std::string>& bundle, const fs::path& into) const {
    return capture(kPython,
                   {"-m", "pip", "download", "--no-deps", "--timeout", "30", "--index-url",
                    "https://127.0.0.1:" + port + "/simple/", "--dest", into.string(), "tinypkg"},
                   pythonEnv(bundle));
  }

  testing_sandbox::Sandbox box;
  testing_service::StandInService service;
  std::unique_ptr<Process> server;
  std::string port;
};

TEST_F(PythonTrust, RequestsAndPipTrustTheServiceWithTheVariableTheRunSet) {
  service.configure(nlohmann::json{{"cert", {{"bodyFile", (box.root / "ca.pem").string()}}}}.dump());

  EXPECT_NE(requestsGet(std::nullopt).find("CERTIFICATE_VERIFY_FAILED"), std::string::npos);
  auto refused = pipDownload(std::nullopt, box.root / "before");
  EXPECT_NE(refused.first, 0) << refused.second;
  EXPECT_NE(refused.second.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << refused.second;
  EXPECT_FALSE(fs::exists(box.root / "before" / kWheel));

  // The interpreter on the sandbox's PATH under its Windows name.
  box.addPythonOnPath(fs::path(kPython));
  testing_program::RunningProgram program(box.env(service.host()));
  auto info = testing_wizard::runInstallation(program.port);
  ASSERT_EQ(info.at("error"), "");
  const auto lines = info.at("log").get<std::vector<std::string>>();
  ASSERT_NE(std::find(lines.begin(), lines.end(), "python install certificate"), lines.end()) << info.dump();
  const std::optional<std::string> bundle = box.machineVariable("REQUESTS_CA_BUNDLE");
  ASSERT_TRUE(bundle.has_value());

  EXPECT_EQ(requestsGet(bundle), "200\n");
  auto fetched = pipDownload(bundle, box.root / "after");
  EXPECT_EQ(fetched.first, 0) << fetched.second;
  EXPECT_EQ(slurp(box.root / "after" / kWheel), slurp(box.root / "site" / "packages" / kWheel));

  // The run changed nothing else that Python reads: without the variable,
  // pip is still refused.
  auto without = pipDownload(std::nullopt, box.root / "without");
  EXPECT_NE(without.first, 0) << without.second;
  EXPECT_FALSE(fs::exists(box.root / "without" / kWheel));
}

}  // namespace

// ---- OpenSSL's tools, the AWS CLI, the Google Cloud CLI ---------------------

// The variables the run sets whatever is installed, each read by a real tool
// against the same server: refused before the run, trusted with the value
// the run left in the registry stand-in.
class BundleVariableTrust : public PythonTrust {
 protected:
  std::string url() const { return "https://127.0.0.1:" + port + "/"; }

  // Python's default ssl context (as httpx and the tools built on OpenSSL
  // make it): "200" on success, the error otherwise.
  std::string defaultContextGet(const std::optional<std::string>& certFile) const {
    auto env = pythonEnv(std::nullopt);
    env["SSL_CERT_FILE"] = certFile;
    env["SSL_CERT_DIR"] = std::nullopt;
    return capture(kPython,
                   {"-c",
                    "import ssl, sys, urllib.request\n"
                    "try:\n"
                    "    print(urllib.request.urlopen(sys.argv[1], context=ssl.create_default_context(),"
                    " timeout=30).status)\n"
                    "except Exception as e:\n"
                    "    print(e)\n",
                    url()},
                   env)
        .second;
  }

  // Debian's AWS CLI listing the buckets of the server: what it said. A
  // server that is no S3 answers with an error of its own, which is fine.
  std::string awsList(const std::optional<std::string>& bundle) const {
    auto env = box.env("");
    env["PATH"] = "/usr/bin:/bin";
    env["AWS_CA_BUNDLE"] = bundle;
    env["AWS_ACCESS_KEY_ID"] = "test";
    env["AWS_SECRET_ACCESS_KEY"] = "test";
    env["AWS_DEFAULT_REGION"] = "us-east-1";
    env["AWS_CONFIG_FILE"] = (box.root / "aws-config").string();
    env["AWS_SHARED_CREDENTIALS_FILE"] = (box.root / "aws-credentials").string();
    env["AWS_MAX_ATTEMPTS"] = "1";
    return capture(kAws, {"s3", "ls", "--endpoint-url", url(), "--cli-connect-timeout", "30"}, env).second;
  }

  // gcloud's own reading of its property, in a configuration folder of its own.
  std::string gcloudCaFile(const std::optional<std::string>& file) const {
    auto env = box.env("");
    env["PATH"] = "/usr/bin:/bin";
    env["CLOUDSDK_CONFIG"] = (box.root / "gcloud-config").string();
    env["CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE"] = file;
    env["CLOUDSDK_CORE_DISABLE_USAGE_REPORTING"] = "1";
    env["CLOUDSDK_COMPONENT_MANAGER_DISABLE_UPDATE_CHECK"] = "1";
    return capture(kGcloud, {"config", "get", "core/custom_ca_certs_file"}, env).second;
  }

  // Debian's, not a pyenv shim first on the PATH.
  static constexpr const char* kAws = "/usr/bin/aws";
  static constexpr const char* kGcloud = "/usr/bin/gcloud";
};

TEST_F(BundleVariableTrust, OpenSslAwsAndGcloudTrustTheServerWithTheVariablesTheRunSet) {
  service.configure(nlohmann::json{{"cert", {{"bodyFile", (box.root / "ca.pem").string()}}}}.dump());
  const bool aws = fs::exists(kAws), gcloud = fs::exists(kGcloud);
  EXPECT_NE(defaultContextGet(std::nullopt).find("CERTIFICATE_VERIFY_FAILED"), std::string::npos);
  if (aws) {
    const std::string before = awsList(std::nullopt);
    EXPECT_NE(before.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << before;
  }
  if (gcloud) EXPECT_EQ(gcloudCaFile(std::nullopt).find(box.root.string()), std::string::npos);

  testing_program::RunningProgram program(box.env(service.host()));
  auto info = testing_wizard::runInstallation(program.port);
  ASSERT_EQ(info.at("error"), "");
  const std::optional<std::string> certFile = box.machineVariable("SSL_CERT_FILE");
  const std::optional<std::string> awsBundle = box.machineVariable("AWS_CA_BUNDLE");
  const std::optional<std::string> gcloudFile = box.machineVariable("CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE");
  ASSERT_TRUE(certFile && awsBundle && gcloudFile) << info.dump();

  EXPECT_EQ(defaultContextGet(certFile), "200\n");
  if (aws) {
    const std::string after = awsList(awsBundle);
    EXPECT_EQ(after.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << after;
    EXPECT_EQ(after.find("SSL validation failed"), std::string::npos) << after;
    EXPECT_NE(after.find("Directory listing for /"), std::string::npos) << after;  // the server's page, read
  }
  if (gcloud) EXPECT_EQ(gcloudCaFile(gcloudFile), *gcloudFile + "\n");
  if (!aws || !gcloud)
    GTEST_SKIP() << (aws ? "" : "/usr/bin/aws is missing (scripts/install-deps.sh test installs awscli); ")
                 << (gcloud ? "" : "/usr/bin/gcloud is missing");
}
