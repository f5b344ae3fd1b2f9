// The stores of Mozilla's programs that read the Windows root store when told
// to (Firefox, Thunderbird): each installation under either program-files
// root gets the same preference file in its defaults\pref folder, which the
// program reads at start-up with its own defaults.
#pragma once

#include "installer/store.hpp"

// Writes the preference file into `<root>\<installFolder>\defaults\pref` of
// each root of programFilesRoots where that folder exists (it is never
// created), and logs `line` for each, whether or not the write succeeded.
StoreOutcome installMozillaPreference(Run& run, const char* installFolder, const char* line);

// Trusted when every installation has our file, byte for byte; absent when
// there is no installation.
StoreState checkMozillaPreference(const Run& run, const char* installFolder);

// Removes our file from each installation, only while its bytes are exactly
// ours; a file changed since is left.
RemoveOutcome removeMozillaPreference(const Run& run, const char* installFolder);
