// One installation run: what its stores share, made once when the run starts
// and handed to each store in turn. Nothing a store needs comes from anywhere
// else but this object, its own arguments and the machine it looks at.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installer/desktop_user.hpp"
#include "installer/system_folders.hpp"

class StatusRecord;

class Run {
 public:
  // The CA paths under the ProgramData of `folders` (the machine's own come
  // from systemFolders()): the folder ProgramData\Kestrune\CA and its three
  // files.
  Run(StatusRecord& installationInfo, SystemFolders folders);
  // The same for the per-user stores of `user` alone, whoever is at the
  // desktop (the per-user companion's run, as the user it runs as).
  Run(StatusRecord& installationInfo, SystemFolders folders, DesktopUser user);
  // The same with the folders laid out under `systemDrive` (a drive followed
  // by one separator) as Windows lays them out (foldersUnder).
  Run(StatusRecord& installationInfo, const std::string& systemDrive);

  // Where the stores look for programs and write the CA folder.
  const SystemFolders folders;
  const std::string systemDrive;  // folders.drive
  const std::string caDir;
  const std::string caListFile;
  const std::string caLastFile;
  const std::string caBundleCurlFile;
  // What a removal keeps of the certificates and the bundle it took back,
  // for the users whose stores are cleaned at their next sign-in, when the
  // list and the last file are gone: by these the per-user companion knows
  // which Java entries and Drive trust files are ours.
  const std::string caRemovedFile;
  const std::string caRemovedBundleFile;
  // Where a 32-bit program is installed (the program's own copy goes there).
  const std::string programFilesX86;

  // The person at the desktop, whose per-user stores the run sets
  // (installer/desktop_user.hpp); found once, when the run is made.
  const DesktopUser desktopUser;

  // The public CA bundle, a line feed and the list: what the CA files store
  // last wrote to caBundleCurlFile, and what every Google Drive profile gets.
  std::string curlBundle;

  // The CA folders secured by the CA files store, held open until the run
  // ends: certutil, git and Composer read from them later in the run.
  std::vector<std::shared_ptr<void>> heldFolders;

  // Appends one line to the run's log.
  void message(const std::string& line);
  // A debug line on the program's output, outside the log.
  void note(const std::string& text);
  // A client the run closed could not be started again.
  void restartNeeded();

 private:
  StatusRecord& m_installationInfo;
};
