#include "installer/log_file.hpp"

#include <vector>

#include "base/text.hpp"
#include "installer/files.hpp"
#include "installer/folder_rights.hpp"
#include "installer/paths.hpp"

std::string rolledLogPath(const std::string& path) {
  constexpr std::string_view kExtension = ".log";
  if (path.size() > kExtension.size() && path.ends_with(kExtension))
    return path.substr(0, path.size() - kExtension.size()) + ".1.log";
  return path + ".1";
}

void LogFile::write(const std::string& line) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_target) {
    (void)appendToLogTarget(m_target.get(), logTimestamp() + line + "\n");
    return;
  }
  auto size = fileSize(m_path);
  if (size && size.value >= kLogRollover) (void)renameFile(m_path, rolledLogPath(m_path));
  (void)appendToFile(m_path, logTimestamp() + line + "\n");
}

std::unique_ptr<LogFile> openMachineLog(const std::string& programData) {
  const std::string kestrune = joinPath({programData, "Kestrune"});
  const std::string logs = joinPath({kestrune, "logs"});
  (void)createFolders(programData);
  // Secured, then let go: the run secures ProgramData\Kestrune again for its
  // CA folder, and a held handle would stand in its way. Once the folders are
  // ours only administrators can change them.
  for (const std::string& folder : {kestrune, logs})
    if (!secureFolder(folder).secured()) return nullptr;
  return std::make_unique<LogFile>(joinPath({logs, "ardentix.log"}));
}

Verdict judgeLogTarget(const FileFacts& facts) {
  FileFacts ownerOnly = facts;
  ownerOnly.rights.hasDacl = true;
  ownerOnly.rights.entries.clear();
  return judgeFile(ownerOnly);
}

Verdict judgeWindowsLogPath(std::string_view path) {
  if (path.empty()) return {false, "no file named"};
  const auto isSlash = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && isSlash(path[0]) && isSlash(path[1]))
    return {false, "a network or device path (\\\\...): only a file on a local drive"};
  const bool drive =
      path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (path.find(':', drive ? 2 : 0) != std::string_view::npos)
    return {false, "a ':' beyond the drive letter (a named stream or a device)"};
  return {true, ""};
}

Verdict judgeLogName(std::string_view path) {
  const std::string_view name = path.substr(path.find_last_of("/\\") + 1);
  for (std::string_view extension : {".log", ".txt"})
    if (name.size() > extension.size() &&
        equalsIgnoringAsciiCase(name.substr(name.size() - extension.size()), extension))
      return {true, ""};
  return {false, "the file's name does not end in .log or .txt"};
}

CommandLineLog openCommandLineLog(const std::string& path) {
  CommandLineLog out;
  const Verdict name = judgeLogName(path);
  OpenedLogTarget target;
  if (name.acceptable) target = openLogTarget(path);
  std::string reason = name.acceptable ? target.error : name.reason;
  if (reason.empty()) {
    const Verdict v = judgeLogTarget(target.facts);
    if (!v.acceptable) reason = v.reason;
  }
  if (!reason.empty()) {
    out.refusal = "/log " + path + " refused: " + reason;
    return out;
  }
  out.log = std::make_unique<LogFile>(path, std::move(target.handle));
  return out;
}
