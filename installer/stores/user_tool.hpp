// The stores that are settings of a tool of the user's (git, Composer).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/desktop_user.hpp"
#include "installer/store.hpp"

// One setting of a user's tool: how to set, read and unset it.
//
// These tools are the user's own, installed wherever the user chose and set
// up for the user's account: they are looked up on PATH by design, unlike
// Windows' own tools, which come from the system folder (systemProgram). They
// are the desktop user's (installer/desktop_user.hpp): run as that user,
// un-elevated, with the user's own environment, so that the settings land in
// the user's own profile. With nobody at the desktop nothing runs: the store
// has nothing to do, reads as not on this machine, and holds nothing of ours.
//
// Whether the tool is there is the runner's lookup alone (nothing starts),
// or the installation's own command:
// a check, a repair and the per-user companion run at every start-up, daily
// and at every sign-in, and each start of a tool costs.
struct UserToolSetting {
  const char* tool;
  std::vector<std::string> get;    // prints the value, or nothing / fails when unset
  std::vector<std::string> unset;  // unsets it
  // The value read without starting the tool, where that can be done: ""
  // when it is not set, nothing when it cannot be told (the tool is asked).
  std::function<std::optional<std::string>(const DesktopUser&)> read;
  // Variables every run of the tool gets in its environment.
  std::vector<std::string> environment;
};

// The tool is run with `configuration`: when that succeeds, `line` is
// logged; a tool that is not found, or fails it, has nothing to do.
StoreOutcome configureUserTool(Run& run, const UserToolSetting& setting, const std::vector<std::string>& configuration,
                               const char* line);

// Trusted while the setting names `ours`; absent when the tool is not found;
// othersInPlace while it names another file that exists (seen as the user),
// not trusted when it is unset or names a file that is gone.
StoreState checkUserTool(const Run& run, const UserToolSetting& setting, const std::string& ours);

// Unsets the setting only while it names `ours`; one that names anything else
// is left as it is. The unset's own exit decides whether it went.
RemoveOutcome removeUserToolSetting(const Run& run, const UserToolSetting& setting, const std::string& ours);

// Composer's global config.json, as Composer finds its home: COMPOSER_HOME
// when set; on Windows %APPDATA%\Composer; elsewhere, when the XDG layout is
// in use (an XDG_ variable set, or /etc/xdg), the first folder of
// $XDG_CONFIG_HOME/composer (~/.config/composer without it) and ~/.composer
// that exists, else the first of them; without it ~/.composer. `variable` is
// the user's environment, `isFolder` tests a folder. Empty when the home
// cannot be told (no APPDATA, no HOME).
std::string composerGlobalConfigFile(const std::function<std::string(const char*)>& variable, bool windows,
                                     const std::function<bool(const std::string&)>& isFolder);

// `config.cafile` of a Composer config.json's text: "" when it holds none,
// nothing when the text is no JSON object or the value is not a string.
std::optional<std::string> composerCafile(std::string_view json);

// composerCafile of `user`'s global config.json, found by
// composerGlobalConfigFile in the environment their tools get and read as
// them (ActingAs); nothing when it cannot be found, read or parsed.
std::optional<std::string> readComposerCafile(const DesktopUser& user);
