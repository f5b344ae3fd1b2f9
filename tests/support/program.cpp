#include "support/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_program {

namespace {

std::vector<std::string> buildEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::optional<std::string>> all;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  all["DISPLAY"] = std::nullopt;
  all["WAYLAND_DISPLAY"] = std::nullopt;
  for (auto& [k, v] : changes) all[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : all)
    if (v) out.push_back(k + "=" + *v);
  return out;
}

}  // namespace

Process::Process(const std::string& path, const std::vector<std::string>& args,
                 const std::map<std::string, std::optional<std::string>>& env, const std::string& cwd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  char tmpl[] = "/tmp/ardentix-test-stderr-XXXXXX";
  int err = mkstemp(tmpl);
  if (err < 0) throw std::runtime_error("mkstemp");
  m_errPath = tmpl;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envStore = buildEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawnp(&m_pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  close(err);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
  m_out = fds[0];
}

Process::~Process() {
  if (running()) {
    ::kill(m_pid, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (m_out >= 0) close(m_out);
  if (!m_errPath.empty()) unlink(m_errPath.c_str());
}

std::string Process::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = m_pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_pending.substr(0, nl + 1);
      m_pending.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(m_out, buf, sizeof buf);
    if (n <= 0) break;
    m_pending.append(buf, static_cast<std::size_t>(n));
  }
  std::string rest;
  rest.swap(m_pending);
  return rest;
}

std::string Process::drainOutput() {
  std::string out;
  out.swap(m_pending);
  bool ended = !running();
  for (;;) {
    pollfd p{m_out, POLLIN, 0};
    if (poll(&p, 1, ended ? 1000 : 0) <= 0) break;
    char buf[4096];
    ssize_t n = read(m_out, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (m_status) return m_status;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return m_status;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Process::waitingToWriteToAPipe() const {
  for (pid_t thread : threadsOf(m_pid)) {
    std::ifstream wchan("/proc/" + std::to_string(m_pid) + "/task/" + std::to_string(thread) + "/wchan");
    std::string channel;
    std::getline(wchan, channel);
    if (channel.find("pipe_write") != std::string::npos) return true;
  }
  return false;
}

void Process::kill(int signal) {
  if (running()) ::kill(m_pid, signal);
}

bool Process::running() { return !m_status && !wait(std::chrono::milliseconds(0)); }

std::string Process::stderrText() const { return readFile(m_errPath); }

ScratchDrive::ScratchDrive(const std::map<std::string, std::optional<std::string>>& given) : env(given) {
  if (env.count("SystemDrive") != 0) return;
  char tmpl[] = "/tmp/ardentix-drive-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  made = tmpl;
  env["SystemDrive"] = made;
}

ScratchDrive::~ScratchDrive() {
  std::error_code ignored;
  if (!made.empty()) std::filesystem::remove_all(made, ignored);
}

RunningProgram::RunningProgram(const std::map<std::string, std::optional<std::string>>& env, const std::string& cwd,
                               const std::vector<std::string>& args)
    : drive(env), process(programPath(), args, drive.env, cwd) {
  urlLine = process.readLine();
  const std::string prefix = "http://127.0.0.1:";
  if (urlLine.rfind(prefix, 0) == 0) port = static_cast<unsigned short>(std::atoi(urlLine.c_str() + prefix.size()));
  if (port == 0) throw std::runtime_error("the program printed no URL line: '" + urlLine + "' " + process.stderrText());
}

std::string programPath() {
  if (const char* p = std::getenv("ARDENTIX_PROGRAM")) return p;
  return PROGRAM_PATH;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<pid_t> threadsOf(pid_t pid) {
  std::set<pid_t> ids;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ids.insert(static_cast<pid_t>(std::stol(it->path().filename().string())));
  return ids;
}

bool waitForThreadsAtRest(pid_t pid, const std::set<pid_t>& resting, std::chrono::milliseconds timeout,
                          std::set<pid_t>& now) {
  return waitFor(
      [&] {
        now = threadsOf(pid);
        return std::includes(resting.begin(), resting.end(), now.begin(), now.end());
      },
      timeout);
}

}  // namespace testing_program
