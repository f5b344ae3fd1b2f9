#include "installer/run.hpp"

#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/status.hpp"

Run::Run(StatusRecord& installationInfo, std::string drive)
    : systemDrive(std::move(drive)),
      caDir(joinPath({systemDrive, "ProgramData", "Kestrune", "CA"})),
      caListFile(joinPath({caDir, "kestrune-ca-list.crt"})),
      caLastFile(joinPath({caDir, "kestrune-ca-last.crt"})),
      caBundleCurlFile(joinPath({caDir, "kestrune-ca-bundle-curl.crt"})),
      m_installationInfo(installationInfo) {}

void Run::message(const std::string& line) { m_installationInfo.message(line); }

void Run::restartNeeded() { m_installationInfo.setRestartNeeded(); }

void Run::note(const std::string& text) { m_installationInfo.note(text); }
