#include "installer/log_file.hpp"

#include <optional>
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

std::string logEntryText(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    // "\r\n" counts as one break; the spaces go after it.
    if ((line[i] == '\n' || line[i] == '\r') && !(line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n'))
      out += "  ";
  }
  return out;
}

void LogFile::write(const std::string& line) {
  const std::string entry = logTimestamp() + logEntryText(line) + "\n";
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_target) {
    (void)appendToLogTarget(m_target.get(), entry);
    return;
  }
  auto size = fileSize(m_path);
  if (size && size.value >= kLogRollover) (void)renameFile(m_path, rolledLogPath(m_path));
  (void)appendToFile(m_path, entry);
}

namespace {

// "YYYY/MM/DD HH:MM:SS " at the start of `line`, as logTimestamp writes it.
bool startsWithTimestamp(std::string_view line) {
  constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i)
    if (kShape[i] == '0' ? !(line[i] >= '0' && line[i] <= '9') : line[i] != kShape[i]) return false;
  return true;
}

bool isStoreName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')) return false;
  return true;
}

// The repair's closing line in `text` (a log line without its date), or nothing.
std::optional<LastRepair> repairOutcome(std::string_view text) {
  LastRepair out;
  if (text == "repair: nothing to put back") {
    out.outcome = LastRepair::Outcome::nothingToPutBack;
    return out;
  }
  if (text == "repair: nothing installed, nothing to do") {
    out.outcome = LastRepair::Outcome::nothingInstalled;
    return out;
  }
  constexpr std::string_view kPutBack = "repair: put back ";
  if (!text.starts_with(kPutBack)) return std::nullopt;
  out.outcome = LastRepair::Outcome::putBack;
  std::string_view names = text.substr(kPutBack.size());
  while (true) {
    const std::size_t comma = names.find(", ");
    const std::string_view name = names.substr(0, comma);
    if (!isStoreName(name)) return std::nullopt;
    out.putBack.emplace_back(name);
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 2);
  }
  return out;
}

}  // namespace

std::optional<LastRepair> lastRepairIn(std::string_view log) {
  std::optional<LastRepair> last;
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!startsWithTimestamp(line)) continue;
    constexpr std::size_t kTimeLength = 19;  // "YYYY/MM/DD HH:MM:SS"
    if (auto found = repairOutcome(line.substr(kTimeLength + 1))) {
      found->time = std::string(line.substr(0, kTimeLength));
      last = std::move(found);
    }
  }
  return last;
}

std::optional<LastRepair> lastRepairOf(std::string_view current, std::string_view older) {
  if (auto found = lastRepairIn(current)) return found;
  return lastRepairIn(older);
}

std::optional<LastRepair> readLastRepair(const std::string& programData) {
  const std::string kestrune = joinPath({programData, "Kestrune"});
  const std::string logs = joinPath({kestrune, "logs"});
  SecuredFolder outer = openOurFolder(kestrune);
  if (!outer.secured()) return std::nullopt;
  SecuredFolder inner = openOurFolder(logs);
  if (!inner.secured()) return std::nullopt;
  const std::string current = joinPath({logs, "ardentix.log"});
  const auto ours = [](const std::string& path) {
    CheckedRead read = readCheckedFile(path);
    return read.present && read.trusted ? std::move(read.bytes) : std::string();
  };
  return lastRepairOf(ours(current), ours(rolledLogPath(current)));
}

const char* lastRepairOutcomeName(LastRepair::Outcome outcome) {
  switch (outcome) {
    case LastRepair::Outcome::putBack: return "put back";
    case LastRepair::Outcome::nothingToPutBack: break;
    case LastRepair::Outcome::nothingInstalled: return "nothing installed";
  }
  return "nothing to put back";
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
