// POSIX process layer: the process list from /proc, SIGKILL for forced
// termination, and posix_spawn in a new session for programs we start and
// leave running. The "session" of a process is its real user id: the stand-in
// for Windows' desktop session, the processes of the one user at the desktop.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "installer/command.hpp"
#include "installer/desktop_user.hpp"
#include "installer/processes.hpp"
#include "platform/posix/as_account.hpp"

extern char** environ;

namespace {

// The real user id from /proc/<pid>/status ("Uid:" real, effective, saved,
// file system); kUnknownSession when it cannot be read.
std::uint32_t realUserOf(const std::string& procFolder) {
  std::ifstream status(procFolder + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    char* end = nullptr;
    unsigned long uid = std::strtoul(line.c_str() + 4, &end, 10);
    return end == line.c_str() + 4 ? kUnknownSession : static_cast<std::uint32_t>(uid);
  }
  return kUnknownSession;
}

}  // namespace

std::vector<Win32_Process> queryProcesses() {
  std::vector<Win32_Process> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    std::string base = std::string("/proc/") + e->d_name;
    Win32_Process p;
    p.ProcessID = static_cast<std::uint32_t>(pid);
    char target[4096];
    ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
      p.ExecutablePath.assign(target, static_cast<std::size_t>(n));
      const std::string deleted = " (deleted)";
      if (p.ExecutablePath.size() > deleted.size() &&
          p.ExecutablePath.compare(p.ExecutablePath.size() - deleted.size(), deleted.size(), deleted) == 0)
        p.ExecutablePath.resize(p.ExecutablePath.size() - deleted.size());
      p.Name = p.ExecutablePath.substr(p.ExecutablePath.find_last_of('/') + 1);
    } else {
      // Not ours to read (or a kernel thread): the short name, no path.
      std::ifstream comm(base + "/comm");
      std::getline(comm, p.Name);
    }
    p.SessionId = realUserOf(base);
    out.push_back(std::move(p));
  }
  ::closedir(proc);
  return out;
}

Status terminateProcess(std::uint32_t processId) {
  if (::kill(static_cast<pid_t>(processId), SIGKILL) != 0)
    return Status::failure("kill " + std::to_string(processId) + ": " + std::strerror(errno));
  return Status::ok();
}

namespace {

Status spawnDetached(const std::string& path, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Status::failure("start " + path + ": " + std::strerror(rc));
  // Reap it whenever it ends, so it does not linger as a zombie while we run.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return Status::ok();
}

}  // namespace

Status startProgram(const std::string& path) { return spawnDetached(path, {}); }

// The desktop's processes are those of its user (installer/desktop_user.hpp):
// the one who started this program through sudo or pkexec, else the real
// user.
std::uint32_t ownSession() {
  const DesktopUser user = findDesktopUser();
  if (user.kind != DesktopUser::Kind::other) return static_cast<std::uint32_t>(::getuid());
  return static_cast<std::uint32_t>(std::static_pointer_cast<const PosixAccount>(user.identity)->uid);
}

// This program's own account has no rights to shed; another account at the
// desktop gets a session of its own as that account, its streams on the null
// device, in its own environment.
Status startAsDesktopUser(const std::string& path, const std::vector<std::string>& args) {
  const DesktopUser user = findDesktopUser();
  if (user.kind == DesktopUser::Kind::thisAccount) return spawnDetached(path, args);
  if (user.kind == DesktopUser::Kind::none) return Status::failure("no desktop user to start " + path + " as");
  const auto account = std::static_pointer_cast<const PosixAccount>(user.identity);
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = accountEnvironment(*account);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = -1;
  if (in >= 0 && out >= 0) pid = forkAsAccount(*account, path, argv.data(), envp.data(), in, out, true);
  const int err = errno;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  if (pid < 0) return Status::failure("start " + path + " as " + user.name + ": " + std::strerror(err));
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return Status::ok();
}

// The stand-in of Windows' "start" (tests/fixtures/bin/cmd logs the call), in
// the place of explorer.exe.
Status openAsDesktopUser(const std::string& url) {
  const std::string cmd = findProgram("cmd");
  if (cmd.empty()) return Status::failure("no cmd on PATH to open " + url);
  return startAsDesktopUser(cmd, {"/c", "start", url});
}
