#include "installer/system_folders.hpp"

#include "installer/files.hpp"
#include "installer/paths.hpp"

SystemFolders foldersUnder(const std::string& drive) {
  // The drive's own separator: a Windows drive keeps Windows' rules on any
  // platform.
  const char separator =
      !drive.empty() && (drive.back() == '\\' || drive.back() == '/') ? drive.back() : kPathSeparator;
  return {drive, joinPathWith(separator, {drive, "ProgramData"}),
          joinPathWith(separator, {drive, "Program Files (x86)"}), joinPathWith(separator, {drive, "Program Files"}),
          joinPathWith(separator, {drive, "Windows"})};
}

std::string driveOf(const std::string& path) {
  const std::size_t separator = path.find_first_of("\\/");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

namespace {

// A folder the system named: "X:" and a separator at least.
bool isRootedOnDrive(const std::optional<std::string>& folder) {
  return folder && folder->size() >= 3 && (*folder)[1] == ':' && ((*folder)[2] == '\\' || (*folder)[2] == '/');
}

}  // namespace

SystemFolders foldersFromSystem(const SystemFolderAnswers& answers) {
  const std::string drive = isRootedOnDrive(answers.windows) ? driveOf(*answers.windows) : std::string("C:\\");
  SystemFolders folders = foldersUnder(drive);
  if (isRootedOnDrive(answers.windows)) folders.windows = *answers.windows;
  if (isRootedOnDrive(answers.programData)) folders.programData = *answers.programData;
  if (isRootedOnDrive(answers.programFilesX86)) folders.programFilesX86 = *answers.programFilesX86;
  if (isRootedOnDrive(answers.programFiles)) folders.programFiles = *answers.programFiles;
  return folders;
}

std::vector<std::string> programFilesRoots(const SystemFolders& folders) {
  std::vector<std::string> roots;
  for (const std::string* root : {&folders.programFilesX86, &folders.programFiles})
    if (!root->empty() && (roots.empty() || roots.front() != *root)) roots.push_back(*root);
  return roots;
}
