// The machine's own folders that the installation writes into or looks in:
// the system drive, ProgramData (where the CA folder and the log go), the
// program-files folders and the Windows folder.
//
// Windows: from the system, never from the environment. The program runs
// elevated, and an elevated process of a user builds its environment partly
// from that user's own registry (HKCU\Environment): a SystemDrive or
// ProgramData of the user's choosing would put the CA folder, and the paths
// written into the machine's settings, into a tree the user owns.
// ProgramData and the program-files folders are the known folders
// (SHGetKnownFolderPath), the Windows folder GetSystemWindowsDirectoryW, the
// drive that folder's. POSIX: the stand-in's sandbox, from SystemDrive (and
// SystemRoot for the Windows folder) in the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SystemFolders {
  std::string drive;            // a drive followed by one separator, "C:\"
  std::string programData;      // "C:\ProgramData"
  std::string programFilesX86;  // "C:\Program Files (x86)"; on 32-bit Windows the same as programFiles
  std::string programFiles;     // the native one, "C:\Program Files", for a 32-bit program too
  std::string windows;          // "C:\Windows"
};

// What the system answered for each folder; nothing where it gave no answer.
struct SystemFolderAnswers {
  std::optional<std::string> windows;
  std::optional<std::string> programData;
  std::optional<std::string> programFilesX86;
  std::optional<std::string> programFiles;
};

// The folders as Windows lays them out under `drive` (a drive followed by
// one separator): ProgramData, Program Files (x86), Program Files and
// Windows beneath it.
SystemFolders foldersUnder(const std::string& drive);

// The drive of `path`: everything up to and including its first separator
// ("C:\Windows" gives "C:\"); empty when it has none.
std::string driveOf(const std::string& path);

// The folders from the system's answers: the drive is the Windows folder's;
// a folder the system gave no answer for (or an empty or relative one) takes
// its place in the default layout under that drive, never a value from
// anywhere else. Without a Windows folder the drive is "C:\".
SystemFolders foldersFromSystem(const SystemFolderAnswers& answers);

// The program-files folders to look in: Program Files (x86), then the
// native Program Files, each once (on 32-bit Windows they are one), empty
// ones left out.
std::vector<std::string> programFilesRoots(const SystemFolders& folders);

// This machine's folders (platform layer; see above).
SystemFolders systemFolders();
