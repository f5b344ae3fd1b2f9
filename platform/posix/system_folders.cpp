// The stand-in's system folders: its sandbox's drive, named by SystemDrive in
// the environment, laid out as Windows lays out a drive; the Windows folder
// is SystemRoot when that is set.
#include "installer/system_folders.hpp"
#include "installer/files.hpp"

SystemFolders systemFolders() {
  SystemFolders folders = foldersUnder(environmentVariable("SystemDrive") + kPathSeparator);
  if (std::string root = environmentVariable("SystemRoot"); !root.empty()) folders.windows = root;
  return folders;
}
