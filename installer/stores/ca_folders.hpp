// ProgramData\Kestrune and its CA folder as the removal, the check and the
// stores that read the CA files find them: opened without following links
// and judged (installer/folder_rights.hpp), held while they are used.
// Anything but two folders of ours holds nothing of ours. Apart from the CA
// files store, so that what only reads them (the per-user companion) does
// not take the download with it.
#pragma once

#include <string>

#include "installer/folder_rights.hpp"
#include "installer/run.hpp"

struct OurCaFolders {
  SecuredFolder kestrune;
  SecuredFolder ca;
  bool ours() const { return kestrune.secured() && ca.secured(); }
};

OurCaFolders openOurCaFolders(const Run& run);
