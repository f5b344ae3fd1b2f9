// The file system as the installation uses it. Paths are UTF-8 inside the
// program; the Windows layer converts them to UTF-16 at the API.
//
// POSIX: plain system calls; "read-only" is the owner-write permission bit.
// Windows: wide-character API calls; "read-only" is FILE_ATTRIBUTE_READONLY.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

extern const char kPathSeparator;

// An environment variable; empty when unset.
std::string environmentVariable(const char* name);

Result<std::string> readWholeFile(const std::string& path);

// Replaces the file's content as one step: the bytes go to a temporary file
// beside it, which is flushed to disk and renamed over the old one, so an
// interrupted write never leaves the old file shorter or half written. The
// file is an ordinary writable one afterwards.
Status replaceFile(const std::string& path, std::string_view bytes);

// Creates the folder and any missing parents; success when it exists already.
Status createFolders(const std::string& path);

// The names of the entries of `path` that are folders, in ordinal order of
// their names (byte by byte, so upper case first).
Result<std::vector<std::string>> listFolderNames(const std::string& path);

Status setReadOnly(const std::string& path, bool readOnly);
Status removeFile(const std::string& path);

// Removes the folder when it is empty; fails, leaving it, when it is not.
Status removeEmptyFolder(const std::string& path);

// Opens `path` for appending (created as an ordinary writable file when
// missing), writes all bytes, closes; the error names the failing stage.
Status appendToFile(const std::string& path, std::string_view bytes);

// The size in bytes of the file at `path`; an error when there is none.
Result<std::uint64_t> fileSize(const std::string& path);

// Which file `path` is, links followed: its volume and its number on that
// volume (POSIX: st_dev and st_ino; Windows: the volume serial number and the
// file index of an open handle). Two paths with one identity are one file,
// whatever names lead to it. Nothing when the file cannot be reached.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> fileIdentity(const std::string& path);

// Renames `from` to `to`, replacing a file there.
Status renameFile(const std::string& from, const std::string& to);
