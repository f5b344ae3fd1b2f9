// The program's log: every run, in the wizard or silent, appends its lines
// (each after the local date and time) to ProgramData\Kestrune\logs\ardentix.log,
// in a folder secured like the CA folders, or to the file "/log FILE" names.
// The machine's log that has passed kLogRollover bytes is kept as
// "<name>.1.log" (one generation, replacing an older one) and the log starts
// anew.
//
// "/log FILE" comes from a command line that whoever made the shortcut or the
// script chose, and the elevated program writes as administrator: the
// elevation prompt shows the program, not its arguments. So the file is opened
// once at start, without following a link at its name, or created new
// exclusively; it is judged through that handle (judgeLogTarget) and the run
// writes through that handle alone, never reopening the name. It is never
// rolled over: renaming a file the program did not make would move another
// program's file out of its place, and rolling over one it made would let the
// name be taken over in between.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/folder_rights.hpp"

inline constexpr std::uint64_t kLogRollover = std::uint64_t{1} << 20;

class LogFile {
 public:
  // A log written by its path, rolled over past kLogRollover: the machine's
  // log, in a folder the program secured, and the per-user companion's.
  explicit LogFile(std::string path) : m_path(std::move(path)) {}

  // A log written through `target` (openLogTarget's handle) and never rolled
  // over.
  LogFile(std::string path, std::shared_ptr<void> target) : m_path(std::move(path)), m_target(std::move(target)) {}

  // Appends the local date and time, `line` and a line feed; a failure to
  // write is ignored (the log never stops a run). From any thread. A line
  // break inside `line` (a tool's output in a note) is followed by two
  // spaces, so that only the program's own entries begin with a date: text
  // that a user controls can never pass for an entry of its own.
  void write(const std::string& line);

  const std::string& path() const { return m_path; }

 private:
  std::mutex m_lock;
  std::string m_path;
  std::shared_ptr<void> m_target;
};

// "<name>.1.log" for "<name>.log" (or "<path>.1" for a name without ".log").
std::string rolledLogPath(const std::string& path);

// `line` as LogFile::write puts it after the date: every line break inside
// it followed by two spaces.
std::string logEntryText(std::string_view line);

// The last repair that a machine's log records: its closing line, one of
// "repair: put back <name>, <name>, ..." (store names), "repair: nothing to
// put back" and "repair: nothing installed, nothing to do", after the local
// date and time that LogFile::write puts first.
struct LastRepair {
  enum class Outcome { putBack, nothingToPutBack, nothingInstalled };
  std::string time;  // "YYYY/MM/DD HH:MM:SS", as the log has it
  Outcome outcome = Outcome::nothingToPutBack;
  std::vector<std::string> putBack;  // for Outcome::putBack, in the line's order
};

// The last such line of `log` (a log's whole text); nothing when there is
// none. Any other line that begins with "repair: " (a repair's notes) is not
// its outcome, and a "put back" line whose names are not store names (lower
// case letters, digits and spaces) is no line of ours.
std::optional<LastRepair> lastRepairIn(std::string_view log);

// The last repair of a log and its older generation (rolledLogPath): the
// current file's, else the older one's.
std::optional<LastRepair> lastRepairOf(std::string_view current, std::string_view older);

// The last repair recorded in the machine's log under `programData` (its
// logs folder and both generations read as the program's own files, through
// the handles they were judged by: a folder or a file that is not ours is not
// read); nothing when none is.
std::optional<LastRepair> readLastRepair(const std::string& programData);

// "put back", "nothing to put back" or "nothing installed", the outcome's
// name in the status screen's reply.
const char* lastRepairOutcomeName(LastRepair::Outcome outcome);

// The machine's log under `programData` (a ProgramData folder): its logs
// folder secured first; nothing when it cannot be.
std::unique_ptr<LogFile> openMachineLog(const std::string& programData);

// Whether the elevated program may append to the file found at "/log"'s path
// (its facts read through the open handle): an ordinary file, no link, one
// name (a hard link would make it another file's), owned by SYSTEM,
// Administrators or TrustedInstaller (judgeFile's rules). Its DACL does not
// matter: a user whom it lets write the file could write it anyway, and
// appending lines gives them nothing more.
Verdict judgeLogTarget(const FileFacts& facts);

// Whether a "/log" path names a file on a local drive in a form the Windows
// program opens: no UNC, device or \\?\ path ("\\…", "//…"), which could
// hand the administrator's credentials or writes to a server someone else
// runs, and no ':' beyond a drive letter's (a named stream, a device such as
// "CON:"). Used by the Windows layer; pure, so tested everywhere.
Verdict judgeWindowsLogPath(std::string_view path);

// Whether a "/log" file's name ends in ".log" or ".txt" (in any letter
// case). A new file is made wherever the path says, and its lines carry text
// that users control (their profile folders' names): under another name it
// could be a script that Windows or a scheduler runs (a ".cmd" in the
// machine's Startup folder, where "&" in a line starts a command) or
// settings that a service reads.
Verdict judgeLogName(std::string_view path);

// The elevated program's "/log FILE": the log, or why FILE is refused (the
// log is then empty; nothing was written to FILE).
struct CommandLineLog {
  std::unique_ptr<LogFile> log;
  std::string refusal;
};
CommandLineLog openCommandLineLog(const std::string& path);

// ---- platform layer (platform/*/log_target.cpp) ---------------------------

// The descriptor a new "/log" file is created with: kCaFolderSddl's
// protection for a file (owned by Administrators; full control for SYSTEM and
// Administrators, read and execute for Users; protected, so that nothing of
// the folder's inheritable entries reaches it).
inline constexpr const char* kLogFileSddl = "O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

struct OpenedLogTarget {
  std::shared_ptr<void> handle;  // open for appending; empty when not opened
  bool created = false;          // made new by this open
  FileFacts facts;               // read through `handle`
  std::string error;             // why it could not be opened or looked at
};

// Opens the file at `path` for appending without writing anything: an
// existing one as it stands, a link at the name as itself (POSIX: refused
// with O_NOFOLLOW; Windows: FILE_FLAG_OPEN_REPARSE_POINT), else a new file
// created exclusively (O_CREAT | O_EXCL, mode 0644; CREATE_NEW with
// kLogFileSddl). Windows shares it for reading and writing only, so that its
// name cannot be renamed or removed while the run holds it. Its facts
// (kind, links, owner) come from the handle.
OpenedLogTarget openLogTarget(const std::string& path);

// Appends all of `bytes` at the end of the file behind `target`
// (openLogTarget's handle); false when the write fails.
bool appendToLogTarget(void* target, std::string_view bytes);
