// Where a user's own tools (git, Composer, the keytool of a Java runtime in
// the profile: what runCommandAs starts) may be taken from. They run as that
// user, and at every user's sign-in the per-user companion runs them again as
// whoever signs in, an administrator among them: a program that another
// standard user could have put beside them (a composer.com next to
// composer.bat, a git earlier on PATH) would run with that user's rights. So
// a folder is searched only when nobody but the machine's trusted principals
// and the user themselves may change what is in it, and nobody else may
// rename it or a folder above it away (and put another in its place).
//
// The decisions are pure functions over the description of installer/
// folder_rights.hpp; the platform reads a folder's descriptor through a
// handle that does not follow links (readToolFolder).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "installer/folder_rights.hpp"

// What lets a principal change a folder's content or its rights: add a file
// or folder, write extended attributes or attributes, delete a child, delete
// the folder, change its DACL or owner, and the generic rights that map to
// them (GENERIC_WRITE, GENERIC_ALL, MAXIMUM_ALLOWED).
inline constexpr std::uint32_t kToolFolderChangeRights = 0x0002u | 0x0004u | 0x0010u | 0x0040u | 0x0100u | 0x00010000u |
                                                         0x00040000u | 0x00080000u | 0x02000000u | 0x10000000u |
                                                         0x40000000u;
// What lets a principal create inside a folder (and so own what it makes).
inline constexpr std::uint32_t kToolFolderCreateRights = 0x0002u | 0x0004u | 0x02000000u | 0x10000000u | 0x40000000u;
// What lets a principal rename a folder above a tool folder, or a folder
// inside it, away (DELETE on it, FILE_DELETE_CHILD on its parent), or give
// itself those rights (WRITE_DAC, WRITE_OWNER, GENERIC_ALL, MAXIMUM_ALLOWED).
inline constexpr std::uint32_t kToolFolderRenameRights =
    0x0040u | 0x00010000u | 0x00040000u | 0x00080000u | 0x02000000u | 0x10000000u;

// A folder a user's tool may be taken from, for the user whose SID is
// `userSid`: it has a DACL; its owner is a trusted principal
// (isTrustedPrincipal) or the user; every allow entry that grants any of
// kToolFolderChangeRights is for a trusted principal or the user (entries
// that only children inherit count too: a tool file made there gets them);
// CREATOR OWNER's entries are harmless only while nobody else may create
// inside; no entry of an unknown kind. Deny entries take rights away and
// change nothing here.
Verdict judgeToolFolder(const SecurityDescription& d, const std::string& userSid);

// A folder above a tool folder: its owner is trusted or the user, it has a
// DACL, and nobody else holds kToolFolderRenameRights on it (entries that
// only children inherit aside), so nobody else can rename it or a folder
// inside it away. Anyone may create inside (C:\ lets every user make
// folders): what they make is not on the tool folder's path.
Verdict judgeToolFolderParent(const SecurityDescription& d, const std::string& userSid);

// The folders whose rights decide a tool folder: `folder` itself first, then
// every folder above it up to its root (a drive's, a share's, or "/").
// Nothing for a folder that is no full path, or that holds "." or ".."
// (whose folders above cannot be told from the text). `windows`: Windows'
// forms ("C:\a\b", "\\server\share\a", either separator); otherwise POSIX's.
std::optional<std::vector<std::string>> toolFolderChain(const std::string& folder, bool windows);

// How a user's tool is looked up: the user, and whom to tell about the
// folders that were passed over.
struct ToolFolderPolicy {
  std::string userSid;                              // as judgeToolFolder takes it
  std::function<void(const std::string&)> skipped;  // "folder: why"; may be empty
};

// The descriptor of `folder`, read through a handle opened without following
// a link (a link fails: where it leads is its maker's choice). Platform.
Result<SecurityDescription> readToolFolder(const std::string& folder);

// Whether a user's tool may be taken from `folder`: toolFolderChain, every
// folder of it read by readToolFolder and judged (the folder itself by
// judgeToolFolder, those above by judgeToolFolderParent). The reason names
// the folder that failed. Platform-independent, over readToolFolder.
Verdict checkToolFolder(const std::string& folder, const std::string& userSid);

// The runners' question: whether `tool` may be taken from `folder`. Always
// for a machine's tool (`policy` null); otherwise checkToolFolder for the
// policy's user, a folder refused told to `policy->skipped` as
// "<tool>: <folder> passed over: <why>".
bool acceptToolFolder(const std::string& tool, const std::string& folder, const ToolFolderPolicy* policy);

// The SID this process's user has in judgeToolFolder's terms (Windows: its
// token's user; POSIX: "uid N"). Platform.
std::string thisUserSid();
