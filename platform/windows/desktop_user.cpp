// Windows side of installer/desktop_user.hpp: the desktop's user from the
// token of the shell on this session's desktop, compared with this process's
// own user; the user's tools (another account's, or this account's at its
// own desktop) started with the shell's token through
// CreateProcessWithTokenW with the environment block of its own profile;
// another account's file work done while this thread impersonates it.
//
// userenv.dll is not one of the DLLs Windows always takes from the system
// folder, so CreateEnvironmentBlock is looked up in it, loaded by its full
// path there, on the first run as another account. Relies on advapi32,
// shell32 (a Known DLL), ole32, user32 (through the shell's lookup) and on
// the shared parts of the command runner.
#include <windows.h>
// After windows.h, whose types they use.
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <userenv.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/command.hpp"
#include "installer/desktop_user.hpp"
#include "platform/windows/command_runner.hpp"
#include "platform/windows/desktop_shell.hpp"
#include "platform/windows/desktop_user.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/sid.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/thread_token.hpp"

namespace {

// DesktopUser::identity of another account, or of this account at its own
// desktop: its tokens, duplicated from the shell's. The primary one starts
// its tools (and makes their environment); the impersonation one gives this
// thread its identity for file work and reads its folders.
struct WindowsIdentity {
  Handle primary;
  Handle impersonation;
  std::string sid;  // the token's user, whose tools are looked up (installer/tool_folders.hpp)
};

const WindowsIdentity* identityOf(const DesktopUser& user) {
  if (user.kind != DesktopUser::Kind::other) return nullptr;
  return static_cast<const WindowsIdentity*>(user.identity.get());
}

// The token a user's tools start with: another account's, or this account's
// un-elevated shell token.
const WindowsIdentity* toolIdentityOf(const DesktopUser& user) {
  if (user.kind == DesktopUser::Kind::none) return nullptr;
  return static_cast<const WindowsIdentity*>(user.identity.get());
}

// The TOKEN_USER of `token`, in a buffer of its own; empty when it cannot be
// read.
std::vector<unsigned char> tokenUser(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

PSID sidOf(const std::vector<unsigned char>& user) {
  return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

std::string sidText(PSID sid) { return sidString(sid).value_or("an unknown account"); }

// "DOMAIN\user" of the account; its SID in text when the name cannot be
// looked up (a domain account while the domain cannot be reached): it only
// names the account in the log.
std::string accountName(PSID sid) {
  DWORD nameSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use;
  LookupAccountSidW(nullptr, sid, nullptr, &nameSize, nullptr, &domainSize, &use);
  if (nameSize == 0) return sidText(sid);
  std::wstring name(nameSize, L'\0');
  std::wstring domain(domainSize, L'\0');
  if (!LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use)) return sidText(sid);
  name.resize(nameSize);  // without the NUL, as the call reports on success
  domain.resize(domainSize);
  return domain.empty() ? toUtf8(name) : toUtf8(domain) + "\\" + toUtf8(name);
}

// One of the account's folders (its local application data, its profile) as
// its own registry names it. Its user may point it anywhere, which is why the
// file work there is done as that user (ActingAs), never with this program's
// rights.
std::optional<std::string> knownFolder(HANDLE token, REFKNOWNFOLDERID id, const char* what, std::string& error) {
  PWSTR path = nullptr;
  // KF_FLAG_DONT_VERIFY: the path only, nothing created or checked.
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, token, &path);
  std::optional<std::string> folder;
  if (SUCCEEDED(hr) && path != nullptr && *path != L'\0') folder = toUtf8(path);
  CoTaskMemFree(path);
  if (!folder) error = systemError(what, static_cast<unsigned long>(hr));
  return folder;
}

// The tokens of the shell's user, duplicated from the shell's token (opened
// with TOKEN_QUERY and TOKEN_DUPLICATE), and its SID and name; null with
// `error` set when a part of it cannot be had.
std::shared_ptr<WindowsIdentity> shellIdentity(HANDLE shellToken, std::string& name, std::string& error) {
  auto identity = std::make_shared<WindowsIdentity>();
  HANDLE raw = nullptr;
  // Primary, for CreateProcessWithTokenW and CreateEnvironmentBlock.
  if (!DuplicateTokenEx(
          shellToken,
          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID, nullptr,
          SecurityImpersonation, TokenPrimary, &raw)) {
    error = systemError("duplicate the desktop shell's token", GetLastError());
    return nullptr;
  }
  identity->primary.reset(raw);
  raw = nullptr;
  // Impersonation, for ImpersonateLoggedOnUser and SHGetKnownFolderPath
  // (which needs TOKEN_QUERY and TOKEN_IMPERSONATE).
  if (!DuplicateTokenEx(shellToken, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, nullptr, SecurityImpersonation,
                        TokenImpersonation, &raw)) {
    error = systemError("duplicate the desktop shell's token", GetLastError());
    return nullptr;
  }
  identity->impersonation.reset(raw);

  const auto user = tokenUser(shellToken);
  if (user.empty()) {
    error = systemError("read the desktop shell's user", GetLastError());
    return nullptr;
  }
  identity->sid = sidText(sidOf(user));
  name = accountName(sidOf(user));
  return identity;
}

// Another account from the shell's token; nobody when a part of it cannot be
// had, since the per-user stores must then be left alone rather than handled
// as this account.
DesktopUser otherAccount(HANDLE shellToken) {
  std::string name;
  std::string error;
  auto identity = shellIdentity(shellToken, name, error);
  if (!identity) return DesktopUser::nobody(error);
  auto folder =
      knownFolder(identity->impersonation.get(), FOLDERID_LocalAppData, "the local application data folder", error);
  if (!folder) return DesktopUser::nobody(name + ": " + error);
  auto profile = knownFolder(identity->impersonation.get(), FOLDERID_Profile, "the profile folder", error);
  if (!profile) return DesktopUser::nobody(name + ": " + error);
  return DesktopUser{DesktopUser::Kind::other, name, *folder, std::move(identity), {}, *profile};
}

// This account at its own desktop (an administrator who confirmed the
// prompt for himself): its profile, environment and files as always, but
// its tools start with the shell's token, which is not elevated, so that no
// tool of the user's ever runs with this program's rights. Nobody when the
// token cannot be had: running them elevated instead is what must not be.
DesktopUser thisAccountAtItsDesktop(HANDLE shellToken) {
  std::string name;
  std::string error;
  auto identity = shellIdentity(shellToken, name, error);
  if (!identity) return DesktopUser::nobody(error);
  DesktopUser user = DesktopUser::thisAccount();
  user.identity = std::move(identity);
  return user;
}

struct UserEnvironmentFunctions {
  decltype(&CreateEnvironmentBlock) create = nullptr;
  decltype(&DestroyEnvironmentBlock) destroy = nullptr;
  bool loaded() const { return create && destroy; }
};

const UserEnvironmentFunctions& userEnvironment() {
  static const UserEnvironmentFunctions functions = [] {
    UserEnvironmentFunctions f;
    HMODULE module = loadSystemLibrary(L"userenv.dll");
    lookUpFunction(module, "CreateEnvironmentBlock", f.create);
    lookUpFunction(module, "DestroyEnvironmentBlock", f.destroy);
    return f;
  }();
  return functions;
}

// An environment block of CreateEnvironmentBlock, destroyed with the object.
class EnvironmentBlock {
 public:
  EnvironmentBlock() = default;
  ~EnvironmentBlock() {
    if (m_block != nullptr) userEnvironment().destroy(m_block);
  }
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  void** out() { return &m_block; }
  void* get() const { return m_block; }

  // The value of `name` (in any case, as Windows compares names), or empty.
  // Entries that start with '=' are the per-drive current folders, never a
  // name.
  std::string value(std::wstring_view name) const {
    for (const wchar_t* entry = static_cast<const wchar_t*>(m_block); entry != nullptr && *entry != L'\0';
         entry += std::wstring_view(entry).size() + 1) {
      const std::wstring_view text(entry);
      if (text.size() > name.size() && text[name.size()] == L'=' &&
          CompareStringOrdinal(text.data(), static_cast<int>(name.size()), name.data(), static_cast<int>(name.size()),
                               TRUE) == CSTR_EQUAL)
        return toUtf8(text.substr(name.size() + 1));
    }
    return {};
  }

 private:
  void* m_block = nullptr;
};

// The longest command line CreateProcessWithTokenW takes, by its
// documentation; a longer one is refused here rather than cut by the call.
constexpr std::size_t kLongestTokenCommandLine = 1024;

}  // namespace

DesktopUser findDesktopUser() {
  Handle shell;
  Status found = openDesktopShellToken(TOKEN_QUERY | TOKEN_DUPLICATE, shell);
  bool sameAccount = false;
  if (found) {
    HANDLE raw = nullptr;
    Handle own(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) ? raw : nullptr);
    const auto shellUser = tokenUser(shell.get());
    const auto ownUser = own ? tokenUser(own.get()) : std::vector<unsigned char>();
    if (shellUser.empty() || ownUser.empty())
      found = Status::failure(systemError("read the users of the desktop shell and of this program", GetLastError()));
    else
      sameAccount = EqualSid(sidOf(shellUser), sidOf(ownUser)) != 0;
  }
  switch (chooseWindowsDesktopUser(static_cast<bool>(found), sameAccount)) {
    case DesktopUser::Kind::thisAccount: return thisAccountAtItsDesktop(shell.get());
    case DesktopUser::Kind::other: return otherAccount(shell.get());
    case DesktopUser::Kind::none: break;
  }
  return DesktopUser::nobody(found.error);
}

DesktopUser desktopUserFromShellToken() {
  Handle shell;
  if (Status found = openDesktopShellToken(TOKEN_QUERY | TOKEN_DUPLICATE, shell); !found)
    return DesktopUser::nobody(found.error);
  return otherAccount(shell.get());
}

Result<std::string> runCommandAsOtherAccount(const DesktopUser& user, const std::string& name,
                                             const std::vector<std::string>& args, const UserRunOptions& options) {
  return runCommandAsOtherAccount(user, name, args,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(kCommandTimeLimit), options);
}

std::string otherAccountEnvironmentVariable(const DesktopUser& user, const char* variable) {
  const WindowsIdentity* identity = toolIdentityOf(user);
  const auto& functions = userEnvironment();
  auto name = toWide(variable);
  if (identity == nullptr || !functions.loaded() || !name) return {};
  EnvironmentBlock block;
  if (!functions.create(block.out(), identity->primary.get(), FALSE)) return {};
  return block.value(*name);
}

Result<std::string> runCommandAsOtherAccount(const DesktopUser& user, const std::string& name,
                                             const std::vector<std::string>& args, std::chrono::milliseconds timeLimit,
                                             const UserRunOptions& options) {
  using R = Result<std::string>;
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  const WindowsIdentity* identity = toolIdentityOf(user);
  if (identity == nullptr) return R::failure("no token to run " + name + " with");
  const auto& functions = userEnvironment();
  if (!functions.loaded()) return R::failure("userenv.dll cannot be loaded from the system folder");

  // The account's own environment, made from its profile and the machine's
  // settings alone (FALSE: nothing of this process's environment, which is
  // an administrator's); its PATH and PATHEXT find the program, as the
  // account's own console would.
  const std::string who = user.kind == DesktopUser::Kind::other ? user.name : "the desktop shell's user";
  EnvironmentBlock block;
  if (!functions.create(block.out(), identity->primary.get(), FALSE))
    return R::failure(systemError("make the environment of " + who, GetLastError()));
  const ToolFolderPolicy policy{identity->sid, user.toolNote};
  auto command = commandStart(name, args, block.value(L"PATH"), block.value(L"PATHEXT"), &policy);
  if (!command) return R::failure(command.error);
  const CommandStart& c = command.value;
  if (options.lookUpOnly) return R{c.program, {}};
  std::optional<std::wstring> extended;
  if (!options.environment.empty()) {
    extended = environmentBlock(
        withVariables(environmentEntries(static_cast<const wchar_t*>(block.get())), options.environment, true));
    if (!extended) return R::failure("the environment of " + name + " cannot be made");
  }
  if (c.line.size() > kLongestTokenCommandLine)
    return R::failure("the command line of " + name + " is longer than a start as another account takes");
  // The account's profile folder as the current folder: this program's own
  // may be one the account cannot enter (the administrator's Downloads).
  const auto profile = toWide(block.value(L"USERPROFILE"));

  return runStarted(name, deadline, timeLimit, [&](HANDLE input, HANDLE output, PROCESS_INFORMATION& info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // SW_HIDE: a program that opens a window opens it hidden.
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    // The secondary logon service duplicates these three into the child, and
    // nothing else of ours: no handle list is needed, and none can be given.
    startup.hStdInput = input;  // a question on input reads end of input at once
    startup.hStdOutput = output;
    startup.hStdError = output;
    // The user's interactive desktop, which the account has rights on as its
    // own; without one named the service would grant the account rights on
    // this program's window station and desktop.
    wchar_t desktop[] = L"winsta0\\default";
    startup.lpDesktop = desktop;
    // CREATE_NO_WINDOW: a console program gets a console without a window.
    // CREATE_SUSPENDED: it joins the job before it can start anything.
    // CREATE_UNICODE_ENVIRONMENT: the block holds UTF-16 text.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    std::wstring line = c.line;  // the call may write to it
    void* environment = extended ? static_cast<void*>(extended->data()) : block.get();
    if (!CreateProcessWithTokenW(identity->primary.get(), 0, c.application.c_str(), line.data(), flags, environment,
                                 profile && !profile->empty() ? profile->c_str() : nullptr, &startup, &info))
      return Status::failure(systemError("could not start " + c.program + " as " + who, GetLastError()));
    return Status::ok();
  });
}

ActingAs::ActingAs(const DesktopUser& user) {
  switch (user.kind) {
    case DesktopUser::Kind::thisAccount: m_ok = true; return;
    case DesktopUser::Kind::none: return;
    case DesktopUser::Kind::other: break;
  }
  const WindowsIdentity* identity = identityOf(user);
  if (identity == nullptr) return;
  // The way back is the token the thread has now (an enclosing scope's, or
  // none); the object must end on the thread that made it, as every scope
  // does.
  auto scope = std::make_shared<ThreadTokenScope>();
  if (!scope->kept() || !scope->changed(ImpersonateLoggedOnUser(identity->impersonation.get()))) return;
  m_restore = std::move(scope);
  m_ok = true;
}
