// ProgramData\Kestrune and its CA folder as the removal, the check and the
// stores that read the CA files find them: opened without following links
// and judged (installer/folder_rights.hpp), held while they are used.
// Anything but two folders of ours holds nothing of ours. Apart from the CA
// files store, so that what only reads them (the per-user companion) does
// not take the download with it.
#pragma once

#include <mutex>
#include <string>

#include "installer/folder_rights.hpp"
#include "installer/run.hpp"

struct OurCaFolders {
  // Held first and let go last: the folders are opened with the right to
  // delete them, which Windows shares with no other open, so that two stores
  // opening them at once (Run::storesAtOnce) would each find the other's
  // open in the way and take the folders for someone else's. One open of
  // them at a time in this process; the same thread may open them again.
  std::unique_lock<std::recursive_mutex> oneAtATime;
  SecuredFolder kestrune;
  SecuredFolder ca;
  bool ours() const { return kestrune.secured() && ca.secured(); }
};

OurCaFolders openOurCaFolders(const Run& run);
