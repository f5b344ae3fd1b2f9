#include "installer/desktop_user.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

#include "installer/command.hpp"
#include "installer/files.hpp"

namespace {

// A plain decimal number that fits a uid, nothing else (no sign, no blanks).
std::optional<unsigned> decimalUid(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  unsigned long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    if (value > 0xFFFFFFFEull) return std::nullopt;  // (uid_t)-1 names nobody
  }
  return static_cast<unsigned>(value);
}

}  // namespace

PosixDesktopChoice choosePosixDesktopUser(unsigned effectiveUid, unsigned realUid, const char* sudoUid,
                                          const char* pkexecUid) {
  using Kind = DesktopUser::Kind;
  // Not running as root: no rights to shed, and no one else to act for.
  if (effectiveUid != 0) return {Kind::thisAccount, effectiveUid, {}};
  // pkexec sets PKEXEC_UID and clears the rest of the environment; sudo sets
  // SUDO_UID. Either names the user who asked for root.
  const char* named = pkexecUid != nullptr ? pkexecUid : sudoUid;
  const char* variable = pkexecUid != nullptr ? "PKEXEC_UID" : "SUDO_UID";
  unsigned uid = realUid;
  if (named != nullptr) {
    auto parsed = decimalUid(named);
    if (!parsed) return {Kind::none, 0, std::string(variable) + " is no user id: " + named};
    uid = *parsed;
  }
  if (uid == 0) return {Kind::thisAccount, 0, {}};
  return {Kind::other, uid, {}};
}

DesktopUser::Kind chooseWindowsDesktopUser(bool shellTokenFound, bool sameAccount) {
  if (!shellTokenFound) return DesktopUser::Kind::none;
  return sameAccount ? DesktopUser::Kind::thisAccount : DesktopUser::Kind::other;
}

std::string localAppDataOf(const DesktopUser& user) {
  switch (user.kind) {
    case DesktopUser::Kind::thisAccount: return environmentVariable("LOCALAPPDATA");
    case DesktopUser::Kind::other: return user.localAppData;
    case DesktopUser::Kind::none: break;
  }
  return {};
}

std::string profileOf(const DesktopUser& user) {
  switch (user.kind) {
    case DesktopUser::Kind::thisAccount: return environmentVariable("USERPROFILE");
    case DesktopUser::Kind::other: return user.profile;
    case DesktopUser::Kind::none: break;
  }
  return {};
}

DesktopUser withToolNotes(DesktopUser user, std::function<void(const std::string&)> note) {
  struct Told {
    std::mutex lock;
    std::set<std::string> texts;
  };
  auto told = std::make_shared<Told>();
  user.toolNote = [told, note = std::move(note)](const std::string& text) {
    {
      std::lock_guard<std::mutex> hold(told->lock);
      if (!told->texts.insert(text).second) return;
    }
    if (note) note(text);
  };
  return user;
}

std::vector<std::string> withVariables(std::vector<std::string> environment, const std::vector<std::string>& extra,
                                       bool ignoreCase) {
  const auto nameOf = [ignoreCase](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('=', entry.empty() ? 0 : 1));
    if (ignoreCase)
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
  };
  for (const std::string& entry : extra) {
    const std::string name = nameOf(entry);
    std::erase_if(environment, [&](const std::string& old) { return old.find('=') != 0 && nameOf(old) == name; });
    environment.push_back(entry);
  }
  return environment;
}

std::string toolEnvironmentVariable(const DesktopUser& user, const char* variable) {
  switch (user.kind) {
    case DesktopUser::Kind::thisAccount:
      if (user.identity) return otherAccountEnvironmentVariable(user, variable);
      return environmentVariable(variable);
    case DesktopUser::Kind::other: return otherAccountEnvironmentVariable(user, variable);
    case DesktopUser::Kind::none: break;
  }
  return {};
}

Result<std::string> runCommandAs(const DesktopUser& user, const std::string& name, const std::vector<std::string>& args,
                                 const UserRunOptions& options) {
  switch (user.kind) {
    case DesktopUser::Kind::thisAccount:
      if (user.identity) return runCommandAsOtherAccount(user, name, args, options);
      return runUserCommand(name, args, {thisUserSid(), user.toolNote}, options);
    case DesktopUser::Kind::other: return runCommandAsOtherAccount(user, name, args, options);
    case DesktopUser::Kind::none: break;
  }
  return Result<std::string>::failure("no desktop user to run " + name + " as");
}
