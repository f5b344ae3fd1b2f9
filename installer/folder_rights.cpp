// The decisions of installer/folder_rights.hpp: whether a folder's or a file's
// owner and DACL let anyone but SYSTEM, Administrators and TrustedInstaller
// change it, what to do with what is found at a folder's path, and whether a
// profile entry gets a file. Pure: no platform calls.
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

Verdict judgePackageFolderRights(const SecurityDescription& d) {
  // CREATOR OWNER's entries that only what is created inside inherits are
  // set apart; every other entry is judged as a file's are, and a deny entry
  // as a CA folder's is.
  SecurityDescription others = d;
  std::erase_if(others.entries, [](const AccessEntry& e) {
    return e.kind == AccessEntry::Kind::allow && e.sid == kSidCreatorOwner && (e.inheritance & kInheritOnly) != 0;
  });
  Verdict common = judgeCommon(others);
  if (!common.acceptable) return common;
  for (const auto& e : others.entries)
    if (e.kind == AccessEntry::Kind::deny) return {false, "a deny entry for " + e.sid};
  return {true, ""};
}

Verdict judgeFileRights(const SecurityDescription& d) { return judgeCommon(d); }

Verdict judgeFolder(const FolderFacts& facts, FolderRule rule) {
  if (!facts.exists) return {false, "nothing stands there"};
  if (facts.isLink) return {false, "a link (reparse point) stands where the folder should be"};
  if (!facts.isFolder) return {false, "a file stands where the folder should be"};
  return rule == FolderRule::package ? judgePackageFolderRights(facts.rights) : judgeFolderRights(facts.rights);
}

FolderPlan planFolder(const FolderFacts& facts, FolderRule rule) {
  using A = FolderPlan::Action;
  if (!facts.exists) return {A::create, ""};
  Verdict v = judgeFolder(facts, rule);
  if (v.acceptable) return {A::keep, ""};
  return {A::moveAside, v.reason};
}

const char* actionName(FolderPlan::Action a) {
  switch (a) {
    case FolderPlan::Action::create: return "create";
    case FolderPlan::Action::keep: return "keep";
    case FolderPlan::Action::moveAside: return "moveAside";
  }
  return "?";
}

std::string asideName(const std::string& name, std::uint64_t unique) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(unique));
  return name + ".aside-" + text;
}

SecurityDescription posixStandInRights(unsigned ownerUid, unsigned runningUid, unsigned mode) {
  constexpr std::uint32_t kFullControl = 0x1f01ff;
  constexpr std::uint32_t kReadExecute = 0x1200a9;
  constexpr std::uint32_t kAddAndWrite = 0x116;
  SecurityDescription d;
  // root, and the uid the program runs as, stand for the machine's
  // administrators (the per-user companion, run as a user, reads the CA
  // folders root made); any other uid is a standard user, the text names it.
  d.owner = ownerUid == runningUid || ownerUid == 0 ? kSidAdministrators : "uid " + std::to_string(ownerUid);
  d.isProtected = true;
  d.entries.push_back({AccessEntry::Kind::allow, d.owner, kFullControl, false, kObjectInherit | kContainerInherit});
  const struct {
    const char* who;
    unsigned readBit, writeBit;
  } classes[] = {{"group", 040, 020}, {"others", 004, 002}};
  for (const auto& c : classes) {
    std::uint32_t mask = (mode & c.readBit) ? kReadExecute : 0;
    if (mode & c.writeBit) mask |= kAddAndWrite;
    if (mask != 0) d.entries.push_back({AccessEntry::Kind::allow, c.who, mask, false, 0});
  }
  return d;
}

ProfileEntry planProfileEntry(bool isFolder, bool isLink) {
  return isFolder && !isLink ? ProfileEntry::write : ProfileEntry::skip;
}

Verdict judgeFile(const FileFacts& facts) {
  if (facts.isLink) return {false, "a link (reparse point)"};
  if (!facts.isFile) return {false, "not an ordinary file"};
  if (facts.links != 1) return {false, "the file has " + std::to_string(facts.links) + " names (hard links)"};
  return judgeFileRights(facts.rights);
}
