// Windows process layer: the Win32_Process query through WMI (COM), forced
// termination with TerminateProcess, detached starts with CreateProcessW, and
// starts as the desktop user with the shell's token (which also tells
// platform/windows/desktop_user who that user is) and CreateProcessWithTokenW.
// Relies on ole32, oleaut32, wbemuuid, user32 and advapi32, and on
// platform/windows/text.
#include <windows.h>
// windows.h first: the WMI header needs its types.
#include <wbemidl.h>

#include "installer/command_line.hpp"
#include "installer/paths.hpp"
#include "installer/processes.hpp"
#include "installer/system_folders.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/desktop_shell.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/text.hpp"

namespace {

// The path the process itself reports; Wine's WMI leaves ExecutablePath empty,
// and this is the same Win32 path that Windows' WMI would give.
std::string imagePathOf(std::uint32_t processId) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return {};
  wchar_t buffer[32768];
  DWORD size = sizeof buffer / sizeof buffer[0];
  if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) return {};
  return toUtf8(std::wstring_view(buffer, size));
}

// The session the process itself reports; Wine's WMI has no SessionId.
std::uint32_t sessionOf(std::uint32_t processId) {
  DWORD session = 0;
  return ProcessIdToSessionId(processId, &session) ? session : kUnknownSession;
}

// Calls on the WMI proxies run with our identity, which the provider may
// impersonate to read other processes' details.
void setBlanket(IUnknown* proxy) {
  CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

}  // namespace

std::vector<Win32_Process> queryProcesses() {
  std::vector<Win32_Process> out;
  ComScope com;
  if (!com.usable()) return out;

  ComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(locator.out()))))
    return out;
  ComPtr<IWbemServices> services;
  Bstr ns(L"ROOT\\CIMV2");
  if (FAILED(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.out())))
    return out;
  setBlanket(services.get());

  Bstr language(L"WQL");
  Bstr query(L"SELECT Name, ExecutablePath, ProcessID, SessionId FROM Win32_Process");
  ComPtr<IEnumWbemClassObject> rows;
  if (FAILED(services->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                 nullptr, rows.out())))
    return out;
  setBlanket(rows.get());

  for (;;) {
    ComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    HRESULT hr = rows->Next(WBEM_INFINITE, 1, row.out(), &returned);
    if (FAILED(hr) || returned == 0) break;
    Variant name, path, id, session;
    row->Get(L"Name", 0, name.out(), nullptr, nullptr);
    row->Get(L"ExecutablePath", 0, path.out(), nullptr, nullptr);
    row->Get(L"ProcessId", 0, id.out(), nullptr, nullptr);
    row->Get(L"SessionId", 0, session.out(), nullptr, nullptr);
    Win32_Process p;
    p.Name = name.text();
    p.ProcessID = id.number();
    p.ExecutablePath = path.text();
    if (p.ExecutablePath.empty() && p.ProcessID != 0) p.ExecutablePath = imagePathOf(p.ProcessID);
    p.SessionId = session.isNumber() ? session.number() : sessionOf(p.ProcessID);
    out.push_back(std::move(p));
  }
  return out;
}

Status terminateProcess(std::uint32_t processId) {
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (!process) return Status::failure(systemError("open process " + std::to_string(processId), GetLastError()));
  if (!TerminateProcess(process.get(), 1))
    return Status::failure(systemError("terminate process " + std::to_string(processId), GetLastError()));
  return Status::ok();
}

std::uint32_t ownSession() { return sessionOf(GetCurrentProcessId()); }

Status startProgram(const std::string& path) {
  auto application = toWide(path);
  if (!application || application->empty()) return Status::failure("not a UTF-8 path: " + path);
  // argv[0] is the path, quoted so a path with blanks stays one word.
  std::wstring line = L"\"" + *application + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No inherited handles: it must not hold anything of ours, such as a pipe
  // of a run in progress. CREATE_NO_WINDOW: a console program gets no console
  // window (a windowed one, the usual case, shows its windows as it likes).
  // CREATE_NEW_PROCESS_GROUP: our console events do not reach it.
  if (!CreateProcessW(application->c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info))
    return Status::failure(systemError("start " + path, GetLastError()));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);  // not waited for: it runs until its user quits it
  return Status::ok();
}

Status openDesktopShellToken(DWORD access, Handle& token) {
  // The shell of this session's desktop: the user's own Explorer, which runs
  // with the user's un-elevated token even when this program was started
  // elevated (or by another, administrator, account). Its window is on our
  // desktop, so it is of our session; the check guards against a shell of
  // another session all the same. Whoever owns the shell window, its token is
  // that of a program the desktop's user runs: never more than the user's own
  // rights (with UAC off, the user's programs all run as administrator).
  HWND shell = GetShellWindow();
  if (shell == nullptr) return Status::failure("no desktop shell");
  DWORD shellId = 0;
  GetWindowThreadProcessId(shell, &shellId);
  const std::uint32_t session = ownSession();
  if (shellId == 0 || session == kUnknownSession || sessionOf(shellId) != session)
    return Status::failure("the desktop shell is not of this session");
  Handle shellProcess(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellId));
  if (!shellProcess) return Status::failure(systemError("open the desktop shell", GetLastError()));
  HANDLE raw = nullptr;
  if (!OpenProcessToken(shellProcess.get(), access, &raw))
    return Status::failure(systemError("open the desktop shell's token", GetLastError()));
  token.reset(raw);
  return Status::ok();
}

Status startAsDesktopUser(const std::string& path, const std::vector<std::string>& args) {
  auto application = toWide(path);
  if (!application || application->empty()) return Status::failure("not a UTF-8 path: " + path);

  Handle shellToken;
  if (Status found = openDesktopShellToken(TOKEN_DUPLICATE, shellToken); !found)
    return Status::failure("cannot start " + path + " as the desktop user: " + found.error);
  HANDLE raw = nullptr;
  if (!DuplicateTokenEx(
          shellToken.get(),
          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID, nullptr,
          SecurityImpersonation, TokenPrimary, &raw))
    return Status::failure(systemError("duplicate the desktop shell's token", GetLastError()));
  Handle userToken(raw);

  // The program's own folder as its current folder, as a shortcut would
  // start it; argv[0] is the path, quoted so a path with blanks stays one word.
  const std::size_t slash = application->find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? std::wstring() : application->substr(0, slash + 1);
  // The path as the runtime reads a program name (enclosed in quotes when it
  // holds a blank), then the arguments, each quoted as the runtime parses it.
  auto line = toWide(windowsCommandLine(path, args));
  if (!line) return Status::failure("not a UTF-8 argument for " + path);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  wchar_t desktop[] = L"winsta0\\default";  // the user's interactive desktop
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION info{};
  // No environment given: the new process gets one made from the user's own
  // profile, not ours. No handles are inherited through this call.
  // CREATE_NEW_PROCESS_GROUP: our console events do not reach it.
  if (!CreateProcessWithTokenW(userToken.get(), 0, application->c_str(), line->data(), CREATE_NEW_PROCESS_GROUP,
                               nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info))
    return Status::failure(systemError("start " + path + " as the desktop user", GetLastError()));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);  // not waited for: it runs until its user quits it
  return Status::ok();
}

Status openAsDesktopUser(const std::string& url) {
  return startAsDesktopUser(joinPath({systemFolders().windows, "explorer.exe"}), {url});
}
