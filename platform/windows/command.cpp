// Windows command runner: CreateProcessW with a hidden window, one pipe for
// both output streams read with overlapped I/O against the time limit, and a
// job object so that a run cut off by the limit ends with all it started.
// The lookup and the run stand apart from the start itself
// (platform/windows/command_runner.hpp), for the runs as the desktop user.
// Relies on installer/command_line (quoting, PATH/PATHEXT search),
// installer/cmd_escape (batch files through cmd.exe) and the platform's
// environment reading (installer/files).
#include <windows.h>
// After windows.h, whose types they use.
#include <ntsecapi.h>
#include <sddl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/cmd_escape.hpp"
#include "installer/command.hpp"
#include "installer/command_line.hpp"
#include "installer/files.hpp"
#include "platform/windows/command_runner.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/sid.hpp"
#include "platform/windows/text.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    m_storage.resize(size);
    m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
    if (!InitializeProcThreadAttributeList(m_list, count, 0, &size)) m_list = nullptr;
  }
  ~AttributeList() {
    if (m_list != nullptr) DeleteProcThreadAttributeList(m_list);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

 private:
  std::vector<unsigned char> m_storage;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

DWORD attributesOf(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(wide->c_str());
}

bool isFile(const std::string& path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The system folder as the system names it, never from the environment
// (SystemRoot, windir): this program runs elevated, and the environment it was
// given is no place to take its tools from. A 32-bit program on 64-bit
// Windows is handed System32 here and reaches SysWOW64 through the file
// system's redirection; the tools this program runs (certutil, setx,
// tasklist, taskkill, cmd) are there too, and what they change (the machine's
// root store, its environment, its processes) is the same for both.
std::wstring systemFolder() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(folder, n);
}

// cmd.exe from the system folder, never %ComSpec%, for the same reason.
std::wstring systemShell() { return systemFolder() + L"\\cmd.exe"; }

// The DACL of the output pipes: SYSTEM, Administrators and this process's
// user; nothing for Everyone, who would otherwise read it (the default DACL
// of a pipe), nor for anyone who might connect before the child's end does.
class PipeDescriptor {
 public:
  PipeDescriptor() {
    const std::string self = processUserSid();
    std::string sddl = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
    if (!self.empty()) sddl += "(A;;GA;;;" + self + ")";
    auto wide = toWide(sddl);
    if (wide) ConvertStringSecurityDescriptorToSecurityDescriptorW(wide->c_str(), SDDL_REVISION_1, &m_sd, nullptr);
  }
  ~PipeDescriptor() {
    if (m_sd != nullptr) LocalFree(m_sd);
  }
  PipeDescriptor(const PipeDescriptor&) = delete;
  PipeDescriptor& operator=(const PipeDescriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return m_sd; }

 private:
  PSECURITY_DESCRIPTOR m_sd = nullptr;
};

// The time left until `deadline` as a wait for the API: rounded up, never
// negative, and short of INFINITE.
DWORD millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(left);
}

// Reads until the writers are gone or the deadline passes; false on the
// deadline, with what arrived before it kept.
bool readUntilEnd(HANDLE readEnd, Clock::time_point deadline, std::string& output, std::string& error) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    error = systemError("event", GetLastError());
    return true;
  }
  char buffer[65536];
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    ResetEvent(event.get());
    DWORD got = 0;
    if (!ReadFile(readEnd, buffer, sizeof buffer, nullptr, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) return true;
      if (err != ERROR_IO_PENDING) {
        error = systemError("read", err);
        return true;
      }
      if (WaitForSingleObject(event.get(), millisecondsUntil(deadline)) != WAIT_OBJECT_0) {
        CancelIo(readEnd);
        // The cancelled read may still have delivered bytes; take them.
        if (GetOverlappedResult(readEnd, &ov, &got, TRUE)) output.append(buffer, got);
        return false;
      }
    }
    if (!GetOverlappedResult(readEnd, &ov, &got, FALSE)) {
      DWORD err = GetLastError();
      if (err == ERROR_BROKEN_PIPE) return true;
      error = systemError("read", err);
      return true;
    }
    output.append(buffer, got);
  }
}

std::string folderOf(const std::string& program) {
  const auto cut = program.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  // "C:\\tool.exe": the drive's root keeps its separator.
  return cut == 2 && program[1] == ':' ? program.substr(0, 3) : program.substr(0, cut);
}

// The time limit of kCommandTimeLimit in the unit the runs take.
std::chrono::milliseconds defaultTimeLimit() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(kCommandTimeLimit);
}

}  // namespace

std::wstring randomPipeNamePart() {
  unsigned char bytes[16];
  if (!RtlGenRandom(bytes, sizeof bytes)) return {};
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

Status makeOutputPipe(Handle& readEnd, Handle& writeEnd, const std::function<std::wstring()>& nextName) {
  static const PipeDescriptor descriptor;
  if (descriptor.get() == nullptr) return Status::failure(systemError("pipe rights", GetLastError()));
  SECURITY_ATTRIBUTES own{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  DWORD err = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring part = nextName();
    if (part.empty()) return Status::failure(systemError("pipe name", GetLastError()));
    const std::wstring name = L"\\\\.\\pipe\\ardentix-run-" + part;
    readEnd.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, &own));
    if (!readEnd) {
      err = GetLastError();
      // Someone holds the name (FILE_FLAG_FIRST_PIPE_INSTANCE refuses with
      // access denied, a full pipe with busy): another name.
      if (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY) continue;
      return Status::failure(systemError("pipe", err));
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    writeEnd.reset(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writeEnd) {
      err = GetLastError();
      readEnd.reset();
      return Status::failure(systemError("pipe", err));
    }
    return Status::ok();
  }
  return Status::failure(systemError("pipe: every name tried is taken", err));
}

Result<CommandStart> commandStart(const std::string& name, const std::vector<std::string>& args,
                                  const std::string& path, const std::string& pathext, const ToolFolderPolicy* policy) {
  using R = Result<CommandStart>;
  if (name.empty()) return R::failure("no program name");
  auto program = resolveWindowsProgram(
      name, path, pathext, isFile, [&](const std::string& folder) { return acceptToolFolder(name, folder, policy); });
  if (!program || !isFile(*program)) return R::failure("program not found: " + name);
  // A name with a path: its own folder must be one a user's tool may come
  // from (a found one was judged above).
  if (program == name && policy != nullptr && !acceptToolFolder(name, folderOf(name), policy))
    return R::failure("program not in a folder only its user may change: " + name);

  std::optional<std::wstring> application;
  std::optional<std::wstring> line;
  if (isBatchFile(*program)) {
    auto batchLine = batchCommandLine(*program, args);
    if (!batchLine) return R::failure("an argument cannot be passed to the batch file " + *program);
    application = systemShell();
    line = toWide(*batchLine);
  } else {
    application = toWide(*program);
    line = toWide(windowsCommandLine(name, args));
  }
  if (!application || !line) return R::failure("the name or an argument of " + name + " is not UTF-8 text");
  return R{{*program, std::move(*application), std::move(*line)}, {}};
}

Result<std::string> runStarted(const std::string& name, Clock::time_point deadline, std::chrono::milliseconds timeLimit,
                               const ProcessStarter& start) {
  using R = Result<std::string>;
  Handle readEnd, writeEnd;
  if (Status made = makeOutputPipe(readEnd, writeEnd, randomPipeNamePart); !made) return R::failure(made.error);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul) return R::failure(systemError("open NUL", GetLastError()));

  // A job that ends everything the child starts when the limit is reached.
  // JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION: a child that crashes ends
  // without the error-report dialog, which nobody would see and which would
  // hold the run until the limit. No kill-on-close: what a run leaves behind
  // when it ends in time (a browser that "cmd /c start" opened) is not ours
  // to end.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  PROCESS_INFORMATION info{};
  if (Status started = start(nul.get(), writeEnd.get(), info); !started) return R::failure(started.error);
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // Before Windows 8 a process already in a job (ours may be) cannot join
  // another; then a time-out ends the child alone.
  const bool inJob = job && AssignProcessToJobObject(job.get(), process.get());
  ResumeThread(thread.get());
  thread.reset();
  // Only the child writes now; its end (and its children's) ends the pipe.
  writeEnd.reset();
  nul.reset();

  std::string output;
  std::string readError;
  bool inTime = readUntilEnd(readEnd.get(), deadline, output, readError);
  if (inTime) {
    // The output can end before the process does; the wait is bounded too.
    inTime = WaitForSingleObject(process.get(), millisecondsUntil(deadline)) == WAIT_OBJECT_0;
  }
  if (!inTime) {
    if (inJob)
      TerminateJobObject(job.get(), 1);
    else
      TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 5000);
    return R{std::move(output), name + ": time limit of " + std::to_string(timeLimit.count()) + " ms reached"};
  }
  if (!readError.empty()) return R{std::move(output), std::move(readError)};

  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return R{std::move(output), systemError("exit code", GetLastError())};
  std::string why;
  if (code != 0) why = "exit status " + std::to_string(code);
  return R{std::move(output), std::move(why)};
}

std::vector<std::string> environmentEntries(const wchar_t* block) {
  std::vector<std::string> out;
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += std::wstring_view(entry).size() + 1)
    out.push_back(toUtf8(entry));
  return out;
}

std::optional<std::wstring> environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    auto wide = toWide(entry);
    if (!wide) return std::nullopt;
    block += *wide;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

namespace {

// This process's environment with `extra` set over it.
std::optional<std::wstring> ownEnvironmentWith(const std::vector<std::string>& extra) {
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings == nullptr) return std::nullopt;
  std::vector<std::string> entries = environmentEntries(strings);
  FreeEnvironmentStringsW(strings);
  return environmentBlock(withVariables(std::move(entries), extra, true));
}

// runCommand, for a user's tool when `policy` is given.
Result<std::string> runHere(const std::string& name, const std::vector<std::string>& args,
                            std::chrono::milliseconds timeLimit, const ToolFolderPolicy* policy,
                            const UserRunOptions& options = {}) {
  const auto deadline = Clock::now() + timeLimit;
  auto command = commandStart(name, args, environmentVariable("PATH"), environmentVariable("PATHEXT"), policy);
  if (!command) return Result<std::string>::failure(command.error);
  const CommandStart& c = command.value;
  if (options.lookUpOnly) return Result<std::string>{c.program, {}};
  std::optional<std::wstring> environment;
  if (!options.environment.empty()) {
    environment = ownEnvironmentWith(options.environment);
    if (!environment) return Result<std::string>::failure("the environment of " + name + " cannot be made");
  }

  return runStarted(name, deadline, timeLimit, [&](HANDLE input, HANDLE output, PROCESS_INFORMATION& info) {
    // Only these two handles reach the child, even though other threads may
    // hold inheritable handles of their own runs at this moment.
    HANDLE inherited[] = {input, output};
    AttributeList attributes(1);
    if (attributes.get() == nullptr ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr))
      return Status::failure(systemError("prepare the start of " + name, GetLastError()));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // SW_HIDE: a program that opens a window opens it hidden.
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input;  // a question on input reads end of input at once
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = attributes.get();

    // CREATE_NO_WINDOW: a console program gets a console without a window.
    // CREATE_SUSPENDED: it joins the job before it can start anything.
    // EXTENDED_STARTUPINFO_PRESENT: the handle list above applies.
    // CREATE_UNICODE_ENVIRONMENT: a block of ours holds UTF-16 text (none:
    // the environment is inherited).
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                        (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
    std::wstring line = c.line;  // CreateProcessW may write to it
    if (!CreateProcessW(c.application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                        environment ? environment->data() : nullptr, nullptr, &startup.StartupInfo, &info))
      return Status::failure(systemError("could not start " + c.program, GetLastError()));
    return Status::ok();
  });
}

}  // namespace

Result<std::string> runCommand(const std::string& name, const std::vector<std::string>& args) {
  return runHere(name, args, defaultTimeLimit(), nullptr);
}

Result<std::string> runCommand(const std::string& name, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeLimit) {
  return runHere(name, args, timeLimit, nullptr);
}

Result<std::string> runUserCommand(const std::string& name, const std::vector<std::string>& args,
                                   const ToolFolderPolicy& policy, const UserRunOptions& options) {
  return runHere(name, args, defaultTimeLimit(), &policy, options);
}

std::string systemProgram(const std::string& name) { return toUtf8(systemFolder()) + "\\" + name + ".exe"; }

std::string nativeSystemProgram(const std::string& name) {
  // Sysnative is the file system's name for the real System32, seen by
  // 32-bit programs alone; the Windows folder too as the system names it.
  BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
    wchar_t folder[MAX_PATH];
    UINT n = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (n > 0 && n < MAX_PATH) return toUtf8(std::wstring(folder, n)) + "\\Sysnative\\" + name + ".exe";
  }
  return systemProgram(name);
}

std::string findProgram(const std::string& name) {
  auto program = resolveWindowsProgram(name, environmentVariable("PATH"), environmentVariable("PATHEXT"), isFile);
  return program && isFile(*program) ? *program : std::string();
}

bool exists(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return false;
  DWORD a = GetFileAttributesW(wide->c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link answers for itself; what counts is whether its target is there.
  Handle target(CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(target);
}
