// The decisions of installer/folder_rights.hpp: whether a folder's or a file's
// owner and DACL let anyone but SYSTEM, Administrators and TrustedInstaller
// change it, and what to do with what is found at a folder's path. Pure: no
// platform calls.
#include "installer/folder_rights.hpp"

#include <cstdio>

namespace {

std::string hexMask(std::uint32_t mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(mask));
  return text;
}

// The checks that folders and files share.
Verdict judgeCommon(const SecurityDescription& d) {
  if (d.owner.empty()) return {false, "no owner"};
  if (!isTrustedPrincipal(d.owner))
    return {false, "owner " + d.owner + " is not SYSTEM, Administrators or TrustedInstaller"};
  if (!d.hasDacl) return {false, "no DACL: everyone has full control"};
  for (const auto& e : d.entries) {
    if (e.kind == AccessEntry::Kind::other) return {false, "an entry of another kind than allow or deny for " + e.sid};
    if (e.kind != AccessEntry::Kind::allow || isTrustedPrincipal(e.sid)) continue;
    if ((e.mask & ~kReadExecuteRights) != 0)
      return {false, e.sid + " is granted more than read and execute (" + hexMask(e.mask) + ")"};
  }
  return {true, ""};
}

}  // namespace

bool isTrustedPrincipal(const std::string& sid) {
  return sid == kSidSystem || sid == kSidAdministrators || sid == kSidTrustedInstaller;
}

Verdict judgeFolderRights(const SecurityDescription& d) {
  Verdict common = judgeCommon(d);
  if (!common.acceptable) return common;
  if (!d.isProtected) return {false, "the DACL takes entries from the parent folder"};
  for (const auto& e : d.entries) {
    if (e.inherited) return {false, "an entry for " + e.sid + " is inherited from the parent folder"};
    // Not ours: it could keep SYSTEM or Administrators out, or Users from
    // reading what they are meant to read.
    if (e.kind == AccessEntry::Kind::deny) return {false, "a deny entry for " + e.sid};
  }
  return {true, ""};
}

Verdict judgeFileRights(const SecurityDescription& d) { return judgeCommon(d); }

FolderPlan planFolder(const FolderFacts& facts) {
  using A = FolderPlan::Action;
  if (!facts.exists) return {A::create, ""};
  if (facts.isLink) return {A::replaceLink, "a link (reparse point) stands where the folder should be"};
  if (!facts.isFolder) return {A::refuse, "a file stands where the folder should be"};
  Verdict v = judgeFolderRights(facts.rights);
  if (v.acceptable) return {A::keep, ""};
  return {A::reset, v.reason};
}

const char* actionName(FolderPlan::Action a) {
  switch (a) {
    case FolderPlan::Action::create: return "create";
    case FolderPlan::Action::keep: return "keep";
    case FolderPlan::Action::reset: return "reset";
    case FolderPlan::Action::replaceLink: return "replaceLink";
    case FolderPlan::Action::refuse: return "refuse";
  }
  return "?";
}

Verdict judgeFile(const FileFacts& facts) {
  if (facts.isLink) return {false, "a link (reparse point)"};
  if (!facts.isFile) return {false, "not an ordinary file"};
  if (facts.links != 1) return {false, "the file has " + std::to_string(facts.links) + " names (hard links)"};
  return judgeFileRights(facts.rights);
}
