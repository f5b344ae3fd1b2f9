// The decisions of installer/tool_folders.hpp: which folders a user's tools
// may come from. Pure, but for checkToolFolder, which reads through the
// platform's readToolFolder.
#include "installer/tool_folders.hpp"

#include <cstdio>

namespace {

std::string hexMask(std::uint32_t mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(mask));
  return text;
}

bool isTheirs(const std::string& sid, const std::string& userSid) {
  return isTrustedPrincipal(sid) || (!userSid.empty() && sid == userSid);
}

// Owner and DACL, which both judgements ask first.
Verdict judgeOwner(const SecurityDescription& d, const std::string& userSid) {
  if (d.owner.empty()) return {false, "no owner"};
  // An owner may always change the DACL.
  if (!isTheirs(d.owner, userSid)) return {false, "owner " + d.owner + " is another user"};
  if (!d.hasDacl) return {false, "no DACL: everyone has full control"};
  return {true, ""};
}

// The first allow entry for someone other than a trusted principal, the user
// and CREATOR OWNER that grants any of `rights`; entries that only children
// inherit count unless `ownOnly`.
Verdict judgeEntries(const SecurityDescription& d, const std::string& userSid, std::uint32_t rights, bool ownOnly) {
  for (const auto& e : d.entries) {
    if (e.kind == AccessEntry::Kind::other) return {false, "an entry of another kind than allow or deny for " + e.sid};
    if (e.kind != AccessEntry::Kind::allow || isTheirs(e.sid, userSid) || e.sid == kSidCreatorOwner) continue;
    if (ownOnly && (e.inheritance & kInheritOnly) != 0) continue;
    if ((e.mask & rights) != 0) return {false, e.sid + " may change it (" + hexMask(e.mask) + ")"};
  }
  return {true, ""};
}

}  // namespace

static_assert((kToolFolderCreateRights & ~kToolFolderChangeRights) == 0,
              "creating inside is changing the folder: CREATOR OWNER's entries rely on it");

Verdict judgeToolFolder(const SecurityDescription& d, const std::string& userSid) {
  if (Verdict owner = judgeOwner(d, userSid); !owner.acceptable) return owner;
  // What CREATOR OWNER's entries give goes to whoever creates inside. Anyone
  // else who may create holds kToolFolderCreateRights, a part of the change
  // rights, and fails the folder by that entry of their own; so CREATOR
  // OWNER's grant only ever reaches the user or a trusted principal.
  return judgeEntries(d, userSid, kToolFolderChangeRights, false);
}

Verdict judgeToolFolderParent(const SecurityDescription& d, const std::string& userSid) {
  if (Verdict owner = judgeOwner(d, userSid); !owner.acceptable) return owner;
  // What only children inherit (C:\'s modify right for Authenticated Users
  // on what is made inside) is judged with each child on the path.
  return judgeEntries(d, userSid, kToolFolderRenameRights, true);
}

std::optional<std::vector<std::string>> toolFolderChain(const std::string& folder, bool windows) {
  auto isSeparator = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  const char separator = windows ? '\\' : '/';
  // The root, and the names below it.
  std::string root;
  std::size_t rest = 0;
  if (windows) {
    if (folder.size() >= 3 && folder[1] == ':' && isSeparator(folder[2]) &&
        ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'))) {
      root = folder.substr(0, 2) + separator;
      rest = 3;
    } else if (folder.size() > 2 && isSeparator(folder[0]) && isSeparator(folder[1])) {
      // \\server\share\ is the root; \\?\ and \\.\ forms are not taken.
      std::size_t serverEnd = 2;
      while (serverEnd < folder.size() && !isSeparator(folder[serverEnd])) ++serverEnd;
      std::size_t shareEnd = serverEnd + 1;
      while (shareEnd < folder.size() && !isSeparator(folder[shareEnd])) ++shareEnd;
      const std::string server = folder.substr(2, serverEnd - 2);
      if (server.empty() || server == "?" || server == "." || shareEnd <= serverEnd + 1) return std::nullopt;
      root = "\\\\" + server + "\\" + folder.substr(serverEnd + 1, shareEnd - serverEnd - 1) + "\\";
      rest = shareEnd;
    } else {
      return std::nullopt;
    }
  } else {
    if (folder.empty() || folder[0] != '/') return std::nullopt;
    root = "/";
    rest = 1;
  }
  std::vector<std::string> names;
  std::size_t start = rest;
  while (start < folder.size()) {
    std::size_t end = start;
    while (end < folder.size() && !isSeparator(folder[end])) ++end;
    std::string name = folder.substr(start, end - start);
    if (name == "." || name == "..") return std::nullopt;
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  std::vector<std::string> chain;
  std::string path = root;
  chain.push_back(root);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) path += separator;
    path += names[i];
    chain.push_back(path);
  }
  // The folder itself first, its root last.
  return std::vector<std::string>(chain.rbegin(), chain.rend());
}

Verdict checkToolFolder(const std::string& folder, const std::string& userSid) {
#ifdef _WIN32
  constexpr bool windows = true;
#else
  constexpr bool windows = false;
#endif
  const auto chain = toolFolderChain(folder, windows);
  if (!chain) return {false, "not a full path"};
  for (std::size_t i = 0; i < chain->size(); ++i) {
    const std::string& path = (*chain)[i];
    auto read = readToolFolder(path);
    if (!read) return {false, read.error};
    Verdict v = i == 0 ? judgeToolFolder(read.value, userSid) : judgeToolFolderParent(read.value, userSid);
    if (!v.acceptable) return {false, i == 0 ? v.reason : path + " above it: " + v.reason};
  }
  return {true, ""};
}

bool acceptToolFolder(const std::string& tool, const std::string& folder, const ToolFolderPolicy* policy) {
  if (policy == nullptr) return true;
  const Verdict verdict = checkToolFolder(folder, policy->userSid);
  if (!verdict.acceptable && policy->skipped) policy->skipped(tool + ": " + folder + " passed over: " + verdict.reason);
  return verdict.acceptable;
}
