// The per-user companion that the program carries and places beside its
// copy, for Active Setup to start once for each user at their next sign-in.
// Its bytes are packed into the program when it is built (the table below,
// cmake/pack_assets.py --table companionTable), so that what every user runs
// is what was built and released, never a file found beside the running
// program: that is a downloads folder or a share, which a standard user may
// write. A build without one (the tests' own programs) has an empty table.
#pragma once

#include <string>

#include "base/assets.hpp"
#include "base/result.hpp"

extern const AssetTable companionTable;

// Its name beside the copy, on Windows and in the stand-in alike.
inline constexpr const char* kCompanionName = "ArdentixUser.exe";

inline bool carriesCompanion() { return !companionTable.empty(); }

// The companion's bytes, inflated; an error when this build carries none or
// its stream is damaged.
inline Result<std::string> carriedCompanion() {
  if (companionTable.empty()) return Result<std::string>::failure("this build carries no per-user companion");
  auto loaded = companionTable.begin()->second();
  if (!loaded) return Result<std::string>::failure(loaded.error);
  return Result<std::string>{std::move(loaded.value.bytes), {}};
}
