#include "installer/run.hpp"

#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/status.hpp"

Run::Run(StatusRecord& installationInfo, SystemFolders machineFolders)
    : Run(installationInfo, std::move(machineFolders), findDesktopUser()) {}

Run::Run(StatusRecord& installationInfo, SystemFolders machineFolders, DesktopUser user)
    : folders(std::move(machineFolders)),
      systemDrive(folders.drive),
      caDir(joinPath({folders.programData, "Kestrune", "CA"})),
      caListFile(joinPath({caDir, "kestrune-ca-list.crt"})),
      caLastFile(joinPath({caDir, "kestrune-ca-last.crt"})),
      caBundleCurlFile(joinPath({caDir, "kestrune-ca-bundle-curl.crt"})),
      caRemovedFile(joinPath({caDir, "kestrune-ca-removed.crt"})),
      caRemovedBundleFile(joinPath({caDir, "kestrune-ca-bundle-removed.crt"})),
      programFilesX86(folders.programFilesX86),
      desktopUser(withToolNotes(std::move(user),
                                [&installationInfo](const std::string& text) { installationInfo.note(text); })),
      m_installationInfo(installationInfo) {}

Run::Run(StatusRecord& installationInfo, const std::string& drive) : Run(installationInfo, foldersUnder(drive)) {}

void Run::message(const std::string& line) { m_installationInfo.message(line); }

void Run::restartNeeded() { m_installationInfo.setRestartNeeded(); }

void Run::note(const std::string& text) { m_installationInfo.note(text); }
