// The person at this session's desktop: the user whose per-user stores (git's
// and Composer's global settings, the old Google Drive client's profiles, a
// Java runtime inside the profile) a run sets, checks and removes.
//
// The program always runs elevated, and on the PCs it is made for the account
// it runs as is often not the person's: a parent or a technician confirms the
// elevation prompt for a standard account with an administrator's name and
// password, and the program then runs as that administrator, with the
// administrator's profile and environment. The per-user stores follow the
// person instead: their folders come from their account, never from this
// process's environment; their own tools run as them, un-elevated, with an
// environment of their own; files in their profile are written as them, so
// that a link inside the profile can send a write nowhere they could not
// write themselves. The machine-wide stores stay with this program.
//
// Windows: the user of the token of the shell on this session's desktop (the
// process of GetShellWindow, as the Drive restart takes it). The same account
// as this program's (an administrator who confirmed the prompt for himself):
// this account, its folders and files as the program always had them, but
// its tools started with the shell's token, un-elevated, through
// CreateProcessWithTokenW with an environment block of its profile, as
// another account's are. Another account: its token; its
// folders from the known-folder functions given that token; its tools through
// CreateProcessWithTokenW with an environment block made from its profile;
// file work in its profile while this thread impersonates it. No shell (a run
// that a deployment tool started as SYSTEM, outside any desktop): none.
//
// POSIX (the stand-in): the user who started the program through sudo or
// pkexec (SUDO_UID, PKEXEC_UID), else the real user, while the program runs
// as root, the way an elevated program does; root itself, or a program that
// is not running as root, is this account (root has no un-elevated token to
// run its tools with: a root run with no sudo or pkexec user runs them as
// root). Another account's tools run in a
// child that takes its uid, gid and groups before exec; file work in its
// profile runs with this thread's file-system ids set to its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "installer/command.hpp"

struct DesktopUser {
  enum class Kind {
    thisAccount,  // the account this program runs as: its own profile and environment, as always
    other,        // another account: its profile from its identity, its tools and files as it
    none,         // nobody at a desktop: the per-user stores are left as they are
  };
  Kind kind = Kind::thisAccount;
  std::string name;          // who it is, for the log (an account name, or why nobody)
  std::string localAppData;  // other: the account's local application data folder
  // The platform's hold on another account (a token, a uid with its groups);
  // on Windows also on this account's own un-elevated shell token, which
  // its tools run with.
  std::shared_ptr<const void> identity;
  // Told of every folder a lookup of the user's tools passed over, and why
  // (installer/tool_folders.hpp); may be empty.
  std::function<void(const std::string&)> toolNote;
  std::string profile;  // other: the account's profile folder (%USERPROFILE%)

  static DesktopUser thisAccount() { return {}; }
  static DesktopUser nobody(std::string why) { return {Kind::none, std::move(why), {}, nullptr, {}, {}}; }
};

// `user` with `note` as its toolNote, each text told once however often the
// tools are looked up (safe to call from several threads).
DesktopUser withToolNotes(DesktopUser user, std::function<void(const std::string&)> note);

// Who is at this session's desktop now (the platform's rules, above).
DesktopUser findDesktopUser();

// The local application data folder of `user`: theirs for another account,
// this process's LOCALAPPDATA for this account; empty for none.
std::string localAppDataOf(const DesktopUser& user);

// The profile folder of `user` (%USERPROFILE%): theirs for another account,
// this process's USERPROFILE for this account; empty for none. A folder the
// user may point anywhere: its files are for work as the user (ActingAs).
std::string profileOf(const DesktopUser& user);

// The stand-in's choice, a pure function of what the process is given:
// `effectiveUid` and `realUid` of the process, and the values of SUDO_UID and
// PKEXEC_UID (null when unset). Not root: this account. Root: PKEXEC_UID,
// else SUDO_UID, else the real user; a value that is not a plain decimal
// number names nobody; uid 0 is this account.
struct PosixDesktopChoice {
  DesktopUser::Kind kind = DesktopUser::Kind::thisAccount;
  unsigned uid = 0;  // other: the account's uid
  std::string why;   // none: why nobody
};
PosixDesktopChoice choosePosixDesktopUser(unsigned effectiveUid, unsigned realUid, const char* sudoUid,
                                          const char* pkexecUid);

// Windows' choice: no shell token, nobody; the shell's user the same as this
// token's user, this account; else the other account.
DesktopUser::Kind chooseWindowsDesktopUser(bool shellTokenFound, bool sameAccount);

// runCommand (installer/command.hpp) for one of `user`'s own tools, as
// `user`, looked up only in folders that nobody but the user and the
// machine's trusted principals may change (installer/tool_folders.hpp). For
// this account with no identity (the per-user companion, or a program that
// is not elevated) it runs as this process (runUserCommand); for another
// account, or this account with its shell's token (Windows), the program is
// looked up on the account's own PATH and runs with that token or account,
// un-elevated, with its own environment, under the same limits; for none it
// fails without starting anything.
// `options` (installer/command.hpp) add variables to that environment or ask
// for the lookup alone.
Result<std::string> runCommandAs(const DesktopUser& user, const std::string& name, const std::vector<std::string>& args,
                                 const UserRunOptions& options = {});

// The platform's part of runCommandAs, for a user with an identity (another
// account; on Windows also this account's shell token).
Result<std::string> runCommandAsOtherAccount(const DesktopUser& user, const std::string& name,
                                             const std::vector<std::string>& args, const UserRunOptions& options = {});

// The value of `variable` in the environment `user`'s tools run with
// (runCommandAs), so that a file a tool would read can be found without
// starting it; empty when unset, and for none.
std::string toolEnvironmentVariable(const DesktopUser& user, const char* variable);

// The platform's part of toolEnvironmentVariable, for a user with an identity.
std::string otherAccountEnvironmentVariable(const DesktopUser& user, const char* variable);

// For its lifetime, this thread's file work runs as `user` (another account);
// for this account nothing changes. ok() is false when the change could not
// be made (nothing of the user's may then be touched) or the user is none.
class ActingAs {
 public:
  explicit ActingAs(const DesktopUser& user);  // the platform's
  ~ActingAs() = default;                       // m_restore goes back
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  bool ok() const { return m_ok; }

 private:
  bool m_ok = false;
  std::shared_ptr<void> m_restore;  // the platform's way back, run by the destructor
};
