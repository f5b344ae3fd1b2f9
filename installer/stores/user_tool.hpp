// The stores that are settings of a tool of the user's (git, Composer).
#pragma once

#include <string>
#include <vector>

#include "installer/store.hpp"

// A tool that answers "--version" is configured with `configuration` and
// logs `line`; one that does not has nothing to do. These tools are the
// user's own, installed wherever the user chose and set up for the user's
// account: they are looked up on PATH by design, unlike Windows' own tools,
// which come from the system folder (systemProgram).
//
// They are the desktop user's (installer/desktop_user.hpp): run as that user,
// un-elevated, with the user's own environment, so that the settings land in
// the user's own profile. With nobody at the desktop nothing runs: the store
// has nothing to do, reads as not on this machine, and holds nothing of ours.
StoreOutcome configureUserTool(Run& run, const char* tool, const std::vector<std::string>& configuration,
                               const char* line);

// One setting of a user's tool: how to read it and how to unset it.
struct UserToolSetting {
  const char* tool;
  std::vector<std::string> get;    // prints the value, or nothing / fails when unset
  std::vector<std::string> unset;  // unsets it
};

// Trusted while the setting names `ours`; absent when the tool does not
// answer "--version".
StoreState checkUserTool(const Run& run, const UserToolSetting& setting, const std::string& ours);

// Unsets the setting only while it names `ours`; one that names anything else
// is left as it is.
RemoveOutcome removeUserToolSetting(const Run& run, const UserToolSetting& setting, const std::string& ours);
