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
