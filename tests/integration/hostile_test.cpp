// Malformed and hostile requests against the real program: afterwards it
// still serves the wizard and the poll, no action ran, and its memory stayed
// bounded. The counts go to the test output. Then hostile file systems: a CA
// folder another uid made and keeps open, a Drive profile that is a link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "support/program.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "support/wizard.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using testing_sandbox::slurp;
using testing_sandbox::spit;

long statusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Sends bytes on a fresh connection and reads whatever comes back until the
// server closes or a short while passes.
std::string sendRaw(unsigned short port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  boost::system::error_code ec;
  asio::write(s, asio::buffer(bytes), ec);
  s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  std::string got;
  char buf[4096];
  for (;;) {
    std::size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

TEST(Hostile, MalformedRequestsChangeNothing) {
  testing_sandbox::Sandbox box;
  testing_service::StandInService service;
  testing_program::RunningProgram program(box.env(service.host()));
  const auto port = program.port;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const pid_t pid = program.process.pid();
  // Served, so the server's thread is there: the threads at rest.
  ASSERT_TRUE(testing_http::fetch(port, "GET", "/index.html"));
  const std::set<pid_t> resting = testing_program::threadsOf(pid);
  long rssBefore = statusField(pid, "VmRSS");

  std::vector<std::string> requests = {
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/1.1 extra\r\n" + host + "\r\n",
      "GET /index.html HTTP/2.0\r\n" + host + "\r\n",
      "GET /index.html HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n",
      "POST /install HTTP/1.1\r\n" + host + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "POST /install HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nZZZ\r\n",
      "POST /install HTTP/1.1\r\n" + host + "X: " + std::string(200000, 'a') + "\r\n\r\n",
      "POST /install HTTP/1.1\r\n" + host + "Content-Length: 5000000\r\n\r\n" + std::string(2000000, 'b'),
      "POST /install HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 0\r\n\r\n",
      "POST /shutdown HTTP/1.1\r\n" + host + "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n",
      "POST /close-browsers HTTP/1.1\r\n" + host + "Origin: null\r\nContent-Length: 0\r\n\r\n",
      "POST /complete-reg HTTP/1.1\r\nHost: 127.0.0.1.evil.example:" + std::to_string(port) + "\r\n\r\n",
      "FROB /install HTTP/1.1\r\n" + host + "\r\n",
      "post /install HTTP/1.1\r\n" + host + "\r\n",
      "GET /install HTTP/1.1\r\n" + host + "\r\n",
      "GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n",
      "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n",
      "GET /index.html%00.js HTTP/1.1\r\n" + host + "\r\n",
      "GET /index.html HTTP/1.1\r\n" + host + "Host: other\r\n\r\n",
  };
  std::mt19937 random(20261214);
  for (int i = 0; i < 50; ++i) {
    std::string junk(1 + random() % 3000, '\0');
    for (auto& c : junk) c = static_cast<char>(random());
    requests.push_back(junk);
  }
  for (auto& r : requests) {
    std::string reply = sendRaw(port, r);
    EXPECT_EQ(reply.find("/etc/passwd:"), std::string::npos);
    EXPECT_EQ(reply.find("root:"), std::string::npos);
  }

  // Half-sent requests left open while others are served.
  std::vector<std::unique_ptr<testing_http::Connection>> halfOpen;
  for (int i = 0; i < 20; ++i) {
    halfOpen.push_back(std::make_unique<testing_http::Connection>(port));
    halfOpen.back()->sendRaw("POST /install HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nabc");
  }
  // Connections opened and dropped at once.
  constexpr int kDropped = 2000;
  for (int i = 0; i < kDropped; ++i) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    if (i % 2) asio::write(s, asio::buffer(std::string("GET /index.html HTTP/1.1\r\n")));
  }

  // Still serving the wizard and the poll.
  auto index = testing_http::fetch(port, "GET", "/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body, slurp(std::string(UI_DEST_DIR) + "/index.html"));
  EXPECT_EQ(testing_wizard::post(port, "get-installation-info").body, R"({"log":null,"error":"","finish":false})");
  EXPECT_TRUE(program.process.running());

  // Every connection is closed now: each request's thread ends, leaving the
  // threads at rest. A run that a request had started would be a thread too,
  // started before its reply, and would have asked the service first.
  halfOpen.clear();
  std::set<pid_t> now;
  EXPECT_TRUE(testing_program::waitForThreadsAtRest(pid, resting, std::chrono::seconds(60), now))
      << now.size() << " threads, " << resting.size() << " at rest";
  EXPECT_TRUE(box.calls().empty());
  EXPECT_TRUE(service.requestLog().empty());
  EXPECT_FALSE(std::filesystem::exists(box.drive / "ProgramData" / "Kestrune" / "CA"));
  long rssAfter = statusField(pid, "VmRSS");
  long threads = statusField(pid, "Threads");
  EXPECT_LT(rssAfter - rssBefore, 64 * 1024) << "kB";
  std::cout << "hostile requests: " << requests.size() << " malformed or foreign, 20 half-sent, " << kDropped
            << " dropped connections; actions run: " << box.calls().size() << "; memory " << rssBefore << " kB -> "
            << rssAfter << " kB; threads after: " << threads << "\n";
}

// The uid of a standard user on the test machine (the tests run as root, as
// the elevated program does).
constexpr unsigned kNobody = 65534;

const std::string kCertOne = slurp(std::string(FIXTURES_DIR) + "/certs/ca-one.pem");
const std::string kCertTwo = slurp(std::string(FIXTURES_DIR) + "/certs/ca-two.pem");

class HostileFolders : public ::testing::Test {
 public:
  testing_sandbox::Sandbox box;
  testing_service::StandInService service;

  void SetUp() override {
    spit(box.root / "served.crt", kCertOne);
    service.configure(json{{"cert", {{"bodyFile", (box.root / "served.crt").string()}}}}.dump());
  }
  fs::path kestrune() const { return box.drive / "ProgramData" / "Kestrune"; }
  fs::path caDir() const { return kestrune() / "CA"; }

  // One installation by the real program; its final record and its output.
  json install(std::string& output) {
    testing_program::RunningProgram p(box.env(service.host()));
    json info = testing_wizard::runInstallation(p.port);
    output = p.urlLine + p.process.drainOutput();
    return info;
  }

  // What `folder` holds that is named `prefix` and something more.
  static std::vector<fs::path> named(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }
};

struct stat statOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Another uid makes the CA folder with a list of its own and keeps it open.
// The run renames the folder aside and makes it anew; what the other uid
// then writes through its open descriptor lands in the old folder, never in
// the one the stores were pointed at.
TEST_F(HostileFolders, AForeignCaFolderIsMovedAsideAndItsHolderCannotReachTheNewOne) {
  // The sandbox's folders as on a machine: others may pass through them.
  for (const fs::path& p : {box.root, box.drive, box.drive / "ProgramData"}) {
    fs::create_directories(p);
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  }
  fs::create_directories(kestrune());
  fs::create_directories(caDir());
  spit(caDir() / "kestrune-ca-list.crt", "\n" + kCertTwo + "\n");
  for (const fs::path& p : {caDir(), caDir() / "kestrune-ca-list.crt"})
    ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << p;

  const fs::path go = box.root / "go";
  const std::string holder =
      "import os, sys, time\n"
      "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)\n"
      "print('held', flush=True)\n"
      "end = time.time() + 300\n"
      "while not os.path.exists(sys.argv[2]) and time.time() < end: time.sleep(0.05)\n"
      "for name in ('kestrune-ca-last.crt', 'planted-by-the-holder'):\n"
      "    f = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)\n"
      "    os.write(f, b'written by the holder')\n"
      "    os.close(f)\n"
      "print('wrote', flush=True)\n";
  testing_program::Process held(
      "/usr/bin/setpriv", {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody), "--clear-groups",
                           "/usr/bin/python3", "-c", holder, caDir().string(), go.string()});
  ASSERT_EQ(held.readLine(std::chrono::seconds(60)), "held\n") << held.stderrText();

  std::string output;
  json info = install(output);
  EXPECT_EQ(info.at("error"), "") << output;

  // The folder the stores were pointed at is ours and new.
  struct stat ca = statOf(caDir());
  EXPECT_TRUE(S_ISDIR(ca.st_mode));
  EXPECT_EQ(ca.st_uid, 0u);
  EXPECT_EQ(ca.st_mode & 022, 0u);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-list.crt"), "\n" + kCertOne + "\n");
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
  // The old one, with its list, under a name of its own beside it.
  const auto aside = named(kestrune(), "CA.aside-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(statOf(aside[0]).st_uid, kNobody);
  EXPECT_EQ(slurp(aside[0] / "kestrune-ca-list.crt"), "\n" + kCertTwo + "\n");

  // What the holder writes through its descriptor now lands in the old folder.
  spit(go, "");
  EXPECT_EQ(held.readLine(std::chrono::seconds(60)), "wrote\n") << held.stderrText();
  EXPECT_EQ(held.wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
  EXPECT_FALSE(fs::exists(caDir() / "planted-by-the-holder"));
  EXPECT_EQ(slurp(aside[0] / "planted-by-the-holder"), "written by the holder");
  EXPECT_EQ(slurp(aside[0] / "kestrune-ca-last.crt"), "written by the holder");
}

// What stands in the way of the folders or the files (a file where a folder
// belongs, a link to a folder elsewhere, a folder named as a CA file) is
// renamed aside and never blocks the run; what a link points to is untouched.
TEST_F(HostileFolders, WhatStandsInTheWayIsMovedAsideAndNeverBlocksTheRun) {
  const fs::path elsewhere = box.root / "elsewhere";
  spit(elsewhere / "kestrune-ca-list.crt", "\n" + kCertTwo + "\n");
  struct Case {
    const char* name;
    std::function<void()> plant;
    fs::path folder;     // where the aside name is looked for
    std::string prefix;  // the aside name's start
  } cases[] = {
      {"a file where Kestrune belongs", [&] { spit(kestrune(), "a file"); }, kestrune().parent_path(),
       "Kestrune.aside-"},
      {"a link to a folder where CA belongs",
       [&] {
         fs::create_directories(kestrune());
         fs::create_directory_symlink(elsewhere, caDir());
       },
       kestrune(), "CA.aside-"},
      {"a folder named as the list", [&] { fs::create_directories(caDir() / "kestrune-ca-list.crt" / "inside"); },
       caDir(), "kestrune-ca-list.crt.aside-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_sandbox::removeTree(box.drive / "ProgramData");
    fs::create_directories(box.drive / "ProgramData");
    c.plant();
    std::string output;
    json info = install(output);
    EXPECT_EQ(info.at("error"), "") << output;
    EXPECT_EQ(slurp(caDir() / "kestrune-ca-list.crt"), "\n" + kCertOne + "\n");
    EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
    EXPECT_EQ(named(c.folder, c.prefix).size(), 1u);
    EXPECT_EQ(slurp(elsewhere / "kestrune-ca-list.crt"), "\n" + kCertTwo + "\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), {}), 1);
  }
}

// The program folder holds the running copy and is not ours (others may
// write to it): the run refuses to secure it rather than rename aside the
// folder its own image runs from, by hand as under the package (which judges
// the folder by what it grants, and Users writing into it is too much); the
// folder and the copy stay where they are, and the other stores are set.
TEST_F(HostileFolders, TheFolderTheProgramRunsFromIsNeverMovedAside) {
  const fs::path programFiles = box.drive / "Program Files (x86)";
  const fs::path folder = programFiles / "Kestrune";
  const fs::path copy = folder / "Ardentix.exe";
  for (bool package : {false, true}) {
    SCOPED_TRACE(package ? "under the package" : "by hand");
    testing_sandbox::removeTree(programFiles);
    fs::create_directories(folder);
    fs::copy_file(testing_program::programPath(), copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
    if (package) spit(box.registryKey("SOFTWARE/Kestrune/CA") / "Package", "{6A1D0E7C-2F4B-4C8E-9D3A-5B7E1F2C4A60}");

    testing_program::Process p(copy.string(), {"--quiet"}, box.env(service.host()));
    const auto status = p.wait(std::chrono::seconds(120));
    ASSERT_TRUE(status) << "the program did not end";
    // The stores but the program's go on as always.
    EXPECT_EQ(slurp(caDir() / "kestrune-ca-last.crt"), kCertOne);
    EXPECT_EQ(named(programFiles, "Kestrune.aside-"), std::vector<fs::path>{});
    EXPECT_EQ(slurp(copy), slurp(testing_program::programPath()));
    const std::string log = slurp(box.drive / "ProgramData" / "Kestrune" / "logs" / "ardentix.log");
    EXPECT_NE(log.find("the running program is in it"), std::string::npos) << log;
  }
}

// A Drive profile that is a link to another folder gets nothing and is named
// on the program's output; the plain profile gets its trust file.
TEST_F(HostileFolders, ADriveProfileThatIsALinkGetsNoTrustFile) {
  const fs::path drive = box.localAppData / "Google" / "Drive";
  const fs::path security = box.root / "jre" / "lib" / "security";
  spit(security / "java.policy", "grant {};");
  fs::create_directories(drive / "user_default");
  fs::create_directory_symlink(security, drive / "linked");

  std::string output;
  json info = install(output);
  EXPECT_EQ(info.at("error"), "") << output;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive / "user_default" / "cacerts")));
  EXPECT_FALSE(fs::exists(security / "cacerts"));
  EXPECT_EQ(std::distance(fs::directory_iterator(security), {}), 1);
  EXPECT_EQ(slurp(security / "java.policy"), "grant {};");
  EXPECT_NE(output.find("skipped the profile " + (drive / "linked").string() + ", a link"), std::string::npos)
      << output;
  const auto log = info.at("log").get<std::vector<std::string>>();
  EXPECT_EQ(std::count(log.begin(), log.end(), "google drive, profile user_default"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "google drive, profile linked"), 0);
}

}  // namespace
