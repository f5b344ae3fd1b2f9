// POSIX command runner: posix_spawn into a process group of its own, one pipe for both output streams, reads bounded by
// poll().
//
// posix_spawn rather than fork: several threads run commands at once, and a
// forked copy of a threaded process may only call async-signal-safe functions.
// Every descriptor we make is close-on-exec, so a child started by one thread
// never holds the pipe of another thread's child open.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "installer/command.hpp"
#include "platform/posix/as_account.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int err) { return std::system_category().message(err); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

class SpawnActions {
 public:
  SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
  ~SpawnActions() {
    if (m_ok) posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return m_ok; }
  posix_spawn_file_actions_t* get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
  bool m_ok = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { m_ok = posix_spawnattr_init(&m_attr) == 0; }
  ~SpawnAttr() {
    if (m_ok) posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  bool ok() const { return m_ok; }
  posix_spawnattr_t* get() { return &m_attr; }

 private:
  posix_spawnattr_t m_attr;
  bool m_ok = false;
};

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Our own PATH search, so that a missing program is reported before anything
// is started. Empty entries (which execvp would take as the current folder)
// are skipped: the working folder is no place to pick tools from. A user's
// tool (policy given) is taken only from a folder the policy accepts; the
// folders are judged where the program is found, so those without it cost
// nothing.
std::string findOnPath(const std::string& name, const ToolFolderPolicy* policy) {
  const char* env = std::getenv("PATH");
  const std::string path = (env != nullptr) ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      std::string folder = path.substr(start, end - start);
      std::string candidate = folder.back() == '/' ? folder + name : folder + '/' + name;
      if (isExecutableFile(candidate) && acceptToolFolder(name, folder, policy)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// The folder of a program named with its path.
std::string folderOf(const std::string& program) {
  const auto cut = program.find_last_of('/');
  return cut == 0 ? "/" : program.substr(0, cut);
}

// The pipe's ends must not land on 0-2 (possible when this process runs with
// a standard stream closed): dup2 onto the same number would leave the
// close-on-exec flag set and the child without output.
bool moveAboveStandardStreams(Fd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// Waits at most until `deadline` for the child to end, without reaping it:
// while it is unreaped, its pid and with it the group id cannot be reused, so
// killing the group afterwards cannot hit a stranger. The output is at its end
// by now, so a short sleep between checks costs little.
enum class Ended { yes, no, unknown };
Ended waitForExit(pid_t pid, Clock::time_point deadline, int& waitError) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) return Ended::yes;
    } else if (errno != EINTR) {
      waitError = errno;
      return Ended::unknown;
    }
    if (Clock::now() >= deadline) return Ended::no;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Ends the child and whatever it started in its group; called before the
// child is reaped (see waitForExit).
void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left its group
}

}  // namespace

Result<std::string> runCommand(const std::string& name, const std::vector<std::string>& args) {
  return runCommand(name, args, std::chrono::duration_cast<std::chrono::milliseconds>(kCommandTimeLimit));
}

namespace {

// runCommand, as this process or (`account` given) as another account; a
// user's tool when `policy` is given (installer/tool_folders.hpp).
// The entries of this process's environment.
std::vector<std::string> ownEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

Result<std::string> runAs(const PosixAccount* account, const std::string& name, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeLimit, const ToolFolderPolicy* policy,
                          const UserRunOptions& options = {}) {
  if (name.empty()) return Result<std::string>::failure("no program name");

  std::string program;
  if (name.find('/') != std::string::npos) {
    if (!isExecutableFile(name)) return Result<std::string>::failure("program not found: " + name);
    if (!acceptToolFolder(name, folderOf(name), policy))
      return Result<std::string>::failure("program not in a folder only its user may change: " + name);
    program = name;
  } else {
    program = findOnPath(name, policy);
    if (program.empty()) return Result<std::string>::failure("program not found on PATH: " + name);
  }
  if (options.lookUpOnly) return Result<std::string>{program, {}};

  const auto deadline = Clock::now() + timeLimit;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Result<std::string>::failure("pipe: " + errnoText(errno));
  Fd readEnd(fds[0]);
  Fd writeEnd(fds[1]);
  if (!moveAboveStandardStreams(readEnd) || !moveAboveStandardStreams(writeEnd))
    return Result<std::string>::failure("pipe: " + errnoText(errno));

  SpawnActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return Result<std::string>::failure("could not prepare the start of " + name);

  int err = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (err == 0) err = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Also descriptors opened elsewhere in the process without close-on-exec
  // (libraries do that) stay out of the child.
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif

  // A group of its own, so that a time-out also ends what the child started
  // (a script's background jobs would otherwise keep the pipe open). Ignored
  // signals survive exec, and this process ignores SIGPIPE; the child gets
  // the defaults and an empty mask.
  sigset_t defaults;
  sigset_t mask;
  sigfillset(&defaults);
  sigemptyset(&mask);
  if (err == 0) err = posix_spawnattr_setpgroup(attr.get(), 0);
  if (err == 0) err = posix_spawnattr_setsigdefault(attr.get(), &defaults);
  if (err == 0) err = posix_spawnattr_setsigmask(attr.get(), &mask);
  if (err == 0)
    err = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (err != 0) return Result<std::string>::failure("could not prepare the start of " + name + ": " + errnoText(err));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // This process's environment as it is, unless variables are added; an
  // account's own, with them.
  std::vector<std::string> environment;
  if (account != nullptr || !options.environment.empty())
    environment =
        withVariables(account != nullptr ? accountEnvironment(*account) : ownEnvironment(), options.environment, false);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  if (account == nullptr) {
    err = ::posix_spawn(&pid, program.c_str(), actions.get(), attr.get(), argv.data(),
                        environment.empty() ? environ : envp.data());
  } else {
    Fd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Result<std::string>::failure("open /dev/null: " + errnoText(errno));
    pid = forkAsAccount(*account, program, argv.data(), envp.data(), in.get(), writeEnd.get(), false);
    err = pid < 0 ? errno : 0;
  }
  if (err != 0) return Result<std::string>::failure("could not start " + program + ": " + errnoText(err));
  writeEnd.reset();  // only the child writes now; its exit brings the end of the pipe

  std::string output;
  bool timedOut = false;
  std::string readError;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd pfd{readEnd.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      readError = "poll: " + errnoText(errno);
      break;
    }
    if (ready == 0) continue;  // the loop head decides whether time is up
    ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      readError = "read: " + errnoText(errno);
      break;
    }
  }
  readEnd.reset();

  // The output can end before the child does (it may close its streams), so
  // the wait for its exit is bounded too.
  int waitError = 0;
  Ended ended = Ended::no;
  if (!timedOut && readError.empty()) ended = waitForExit(pid, deadline, waitError);
  if (ended == Ended::unknown) {
    // Someone else reaped it (SIGCHLD ignored, or a wait for any child): its
    // group id may already be reused, so nothing is killed.
    return Result<std::string>{std::move(output), "waiting for " + name + ": " + errnoText(waitError)};
  }
  if (ended == Ended::no) {
    killGroup(pid);
    reap(pid);
    std::string why =
        !readError.empty() ? readError : name + ": time limit of " + std::to_string(timeLimit.count()) + " ms reached";
    return Result<std::string>{std::move(output), std::move(why)};
  }

  // Whatever the child left running in its group is not ours to end: it
  // closed or redirected its output, so it holds nothing of this call.
  const int status = reap(pid);
  std::string why;
  if (status < 0) {
    why = "waiting for " + name + ": " + errnoText(errno);
  } else if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) != 0) why = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    why = "killed by signal " + std::to_string(WTERMSIG(status));
  } else {
    why = "ended abnormally";
  }
  return Result<std::string>{std::move(output), std::move(why)};
}

}  // namespace

Result<std::string> runCommand(const std::string& name, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeLimit) {
  return runAs(nullptr, name, args, timeLimit, nullptr);
}

Result<std::string> runUserCommand(const std::string& name, const std::vector<std::string>& args,
                                   const ToolFolderPolicy& policy, const UserRunOptions& options) {
  return runAs(nullptr, name, args, std::chrono::duration_cast<std::chrono::milliseconds>(kCommandTimeLimit), &policy,
               options);
}

Result<std::string> runCommandAsAccount(const PosixAccount& account, const std::string& name,
                                        const std::vector<std::string>& args, std::chrono::milliseconds timeLimit,
                                        const ToolFolderPolicy& policy, const UserRunOptions& options) {
  return runAs(&account, name, args, timeLimit, &policy, options);
}

// The Linux build has no system folder of Windows' tools: their stand-ins
// are found on PATH.
std::string systemProgram(const std::string& name) { return name; }
std::string nativeSystemProgram(const std::string& name) { return systemProgram(name); }

std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  return name.empty() ? std::string() : findOnPath(name, nullptr);
}

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}
