// The POSIX stand-in's desktop user (installer/desktop_user.hpp): the user
// who started the program through sudo or pkexec while it runs as root. Their
// tools run in a child that takes their uid, gid and groups before exec; file
// work in their home runs with this thread's file-system ids and groups set
// to theirs (Linux keeps those per thread; the raw system calls change the
// calling thread only, where the C library's wrappers would change every
// thread of the process).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer/command.hpp"
#include "installer/desktop_user.hpp"
#include "installer/paths.hpp"
#include "platform/posix/as_account.hpp"

extern char** environ;

namespace {

std::shared_ptr<const PosixAccount> accountOf(const DesktopUser& user) {
  return std::static_pointer_cast<const PosixAccount>(user.identity);
}

// The account's entry and groups; nothing when it has no entry.
std::shared_ptr<const PosixAccount> lookUpAccount(uid_t uid, std::string& why) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) buffer.resize(buffer.size() * 2);
  if (found == nullptr) {
    why = "user id " + std::to_string(uid) + " has no account";
    return nullptr;
  }
  auto account = std::make_shared<PosixAccount>();
  account->uid = entry.pw_uid;
  account->gid = entry.pw_gid;
  account->name = entry.pw_name;
  account->home = entry.pw_dir;
  int count = 16;
  account->groups.resize(static_cast<std::size_t>(count));
  while (::getgrouplist(entry.pw_name, entry.pw_gid, account->groups.data(), &count) < 0)
    account->groups.resize(static_cast<std::size_t>(count));
  account->groups.resize(static_cast<std::size_t>(count));
  return account;
}

// The calling thread's supplementary groups, file-system uid and gid.
bool setThreadIds(const std::vector<gid_t>& groups, uid_t uid, gid_t gid) {
  if (::syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return false;
  ::syscall(SYS_setfsgid, gid);
  ::syscall(SYS_setfsuid, uid);
  // Both calls answer the previous id, whatever happened: ask again.
  return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == uid &&
         static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == gid;
}

}  // namespace

std::string accountLocalAppData(const PosixAccount& account) { return joinPath({account.home, "AppData", "Local"}); }

std::vector<std::string> accountEnvironment(const PosixAccount& account) {
  static const char* const kMachine[] = {"PATH",   "SystemDrive", "SystemRoot",  "LANG",
                                         "LC_ALL", "TZ",          "STANDIN_DIR", "GIT_CONFIG_NOSYSTEM"};
  std::vector<std::string> out{"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name,
                               "LOCALAPPDATA=" + accountLocalAppData(account)};
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(account.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      entry.pw_shell != nullptr)
    out.push_back(std::string("SHELL=") + entry.pw_shell);
  for (const char* name : kMachine)
    if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
  return out;
}

pid_t forkAsAccount(const PosixAccount& account, const std::string& program, char* const* argv, char* const* envp,
                    int in, int out, bool newSession) {
  // Everything the child uses is made before the fork.
  const char* path = program.c_str();
  const char* home = account.home.c_str();
  const gid_t* groups = account.groups.data();
  const std::size_t groupCount = account.groups.size();
  const uid_t uid = account.uid;
  const gid_t gid = account.gid;
  const pid_t pid = ::fork();
  if (pid != 0) return pid;

  // The child: async-signal-safe calls only, and never an exec as root.
  if (newSession)
    ::setsid();
  else
    ::setpgid(0, 0);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(126);
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  if (::syscall(SYS_setgroups, groupCount, groups) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
      ::syscall(SYS_setresuid, uid, uid, uid) != 0 || ::getuid() != uid || ::geteuid() != uid || ::getegid() != gid)
    ::_exit(126);
  if (::chdir(home) != 0 && ::chdir("/") != 0) ::_exit(126);
  ::execve(path, argv, envp);
  ::_exit(127);
}

DesktopUser findDesktopUser() {
  const PosixDesktopChoice choice =
      choosePosixDesktopUser(::geteuid(), ::getuid(), std::getenv("SUDO_UID"), std::getenv("PKEXEC_UID"));
  if (choice.kind == DesktopUser::Kind::thisAccount) return DesktopUser::thisAccount();
  if (choice.kind == DesktopUser::Kind::none) return DesktopUser::nobody(choice.why);
  std::string why;
  auto account = lookUpAccount(choice.uid, why);
  if (!account) return DesktopUser::nobody(why);
  DesktopUser user;
  user.kind = DesktopUser::Kind::other;
  user.name = account->name + " (uid " + std::to_string(account->uid) + ")";
  user.localAppData = accountLocalAppData(*account);
  user.profile = account->home;
  user.identity = account;
  return user;
}

Result<std::string> runCommandAsOtherAccount(const DesktopUser& user, const std::string& name,
                                             const std::vector<std::string>& args, const UserRunOptions& options) {
  auto account = accountOf(user);
  if (!account) return Result<std::string>::failure("no account to run " + name + " as");
  return runCommandAsAccount(*account, name, args,
                             std::chrono::duration_cast<std::chrono::milliseconds>(kCommandTimeLimit),
                             {posixUserSid(account->uid), user.toolNote}, options);
}

std::string otherAccountEnvironmentVariable(const DesktopUser& user, const char* variable) {
  auto account = accountOf(user);
  if (!account) return {};
  const std::string prefix = std::string(variable) + "=";
  for (const std::string& entry : accountEnvironment(*account))
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  return {};
}

ActingAs::ActingAs(const DesktopUser& user) {
  if (user.kind == DesktopUser::Kind::thisAccount) {
    m_ok = true;
    return;
  }
  auto account = accountOf(user);
  if (user.kind != DesktopUser::Kind::other || !account) return;
  // What this thread has now, to go back to.
  struct Saved {
    std::vector<gid_t> groups;
    uid_t uid;
    gid_t gid;
  };
  auto saved = std::make_shared<Saved>();
  int count = ::getgroups(0, nullptr);
  saved->groups.resize(static_cast<std::size_t>(count > 0 ? count : 0));
  if (count > 0 && ::getgroups(count, saved->groups.data()) != count) return;
  saved->uid = static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
  saved->gid = static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
  m_restore = std::shared_ptr<void>(saved.get(), [saved](void*) {
    // Back to what the thread had; a thread that cannot go back must not
    // carry on with another user's identity.
    if (!setThreadIds(saved->groups, saved->uid, saved->gid)) std::abort();
  });
  m_ok = setThreadIds(account->groups, account->uid, account->gid);
}
