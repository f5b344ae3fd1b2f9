// Windows file system layer: wide-character API calls on UTF-8 paths, with the
// read-only state as FILE_ATTRIBUTE_READONLY. Relies on kernel32 and on
// platform/windows/text for the conversions and error texts.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "installer/files.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/text.hpp"

const char kPathSeparator = '\\';

namespace {

Status lastError(const std::string& what, const std::string& path) {
  return Status::failure(systemError(what + " " + path, GetLastError()));
}

Status notText(const std::string& path) { return Status::failure("not a UTF-8 path without NUL: " + path); }

bool writeAll(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The part of a path that names a drive, a share or a root and can never be
// created: "C:\", "C:", "\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\".
std::size_t rootLength(const std::string& p) {
  auto skipParts = [&](std::size_t from, int parts) {
    std::size_t i = from;
    for (int k = 0; k < parts && i < p.size(); ++k) {
      while (i < p.size() && !isSeparator(p[i])) ++i;
      if (i < p.size()) ++i;  // the separator after the part
    }
    return i;
  };
  if (p.size() >= 4 && isSeparator(p[0]) && isSeparator(p[1]) && (p[2] == '?' || p[2] == '.') && isSeparator(p[3])) {
    std::size_t rest = 4;
    if (p.compare(rest, 4, "UNC\\") == 0 || p.compare(rest, 4, "UNC/") == 0) return skipParts(rest + 4, 2);
    return skipParts(rest, 1);  // "C:\" or a device name
  }
  if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) return skipParts(2, 2);
  if (p.size() >= 2 && p[1] == ':') return (p.size() >= 3 && isSeparator(p[2])) ? 3 : 2;
  if (!p.empty() && isSeparator(p[0])) return 1;
  return 0;
}

}  // namespace

std::string environmentVariable(const char* name) {
  auto wideName = toWide(name);
  if (!wideName || wideName->empty()) return {};
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wideName->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) return toUtf8(std::wstring_view(value.data(), n));
    value.resize(n);  // too small: n is the size needed, NUL included
  }
}

Result<std::string> readWholeFile(const std::string& path) {
  using R = Result<std::string>;
  auto wide = toWide(path);
  if (!wide || wide->empty()) return R::failure(notText(path).error);
  Handle file(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return R::failure(lastError("open", path).error);
  std::string out;
  if (readToEnd(file.get(), out) != ERROR_SUCCESS) return R::failure(lastError("read", path).error);
  return R{std::move(out), {}};
}

Status replaceFile(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const std::string temporary =
      path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  auto widePath = toWide(path);
  auto wideTemporary = toWide(temporary);
  if (!widePath || widePath->empty() || !wideTemporary) return notText(path);

  // A new file of its own, not shared while it is written; its attributes are
  // those of an ordinary writable file whatever the old one carried.
  Handle file(
      CreateFileW(wideTemporary->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return lastError("create", temporary);
  if (!writeAll(file.get(), bytes) || !FlushFileBuffers(file.get())) {
    Status failure = lastError("write", temporary);
    file.close();
    DeleteFileW(wideTemporary->c_str());
    return failure;
  }
  if (!file.close()) {
    Status failure = lastError("close", temporary);
    DeleteFileW(wideTemporary->c_str());
    return failure;
  }
  // WRITE_THROUGH: the call returns once the rename is on the disk.
  if (!MoveFileExW(wideTemporary->c_str(), widePath->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Status failure = lastError("replace", path);
    DeleteFileW(wideTemporary->c_str());
    return failure;
  }
  return Status::ok();
}

Status createFolders(const std::string& path) {
  if (path.empty()) return Status::failure("create folder: empty path");
  const std::size_t root = rootLength(path);
  // Each prefix that ends before a separator is one folder to make, outermost
  // first; the root itself (drive, share) is never made.
  std::vector<std::size_t> ends;
  for (std::size_t i = root; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      if (i > root && !isSeparator(path[i - 1])) ends.push_back(i);
    }
  }
  for (std::size_t end : ends) {
    const std::string folder = path.substr(0, end);
    auto wide = toWide(folder);
    if (!wide) return notText(path);
    DWORD a = GetFileAttributesW(wide->c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
      if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return Status::failure("create folder " + folder + ": a file is in the way");
      continue;
    }
    if (!CreateDirectoryW(wide->c_str(), nullptr)) {
      DWORD err = GetLastError();
      // Made meanwhile by someone else: fine when it is a folder.
      const DWORD now = GetFileAttributesW(wide->c_str());
      if (err == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY) != 0)
        continue;
      return Status::failure(systemError("create folder " + folder, err));
    }
  }
  return Status::ok();
}

Result<std::vector<std::string>> listFolderNames(const std::string& path) {
  using R = Result<std::vector<std::string>>;
  if (path.empty()) return R::failure("list: empty path");
  std::string pattern = path;
  if (!isSeparator(pattern.back()) && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  auto wide = toWide(pattern);
  if (!wide) return R::failure(notText(path).error);

  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(wide->c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::string> names;
  if (find == INVALID_HANDLE_VALUE) {
    // A drive's root has no "." entry, so an empty root finds nothing at all.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return R{std::move(names), {}};
    return R::failure(systemError("list " + path, GetLastError()));
  }
  do {
    const std::wstring_view name(entry.cFileName);
    if (name == L"." || name == L"..") continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) names.push_back(toUtf8(name));
  } while (FindNextFileW(find, &entry));
  const DWORD err = GetLastError();
  FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return R::failure(systemError("list " + path, err));
  std::sort(names.begin(), names.end());  // bytes of UTF-8: ordinal order, upper case first
  return R{std::move(names), {}};
}

Status setReadOnly(const std::string& path, bool readOnly) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return notText(path);
  DWORD a = GetFileAttributesW(wide->c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return lastError("attributes of", path);
  a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~DWORD(FILE_ATTRIBUTE_READONLY));
  // FILE_ATTRIBUTE_NORMAL is valid only alone; folders keep their own bit.
  a &= ~DWORD(FILE_ATTRIBUTE_NORMAL);
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(wide->c_str(), a)) return lastError("set attributes of", path);
  return Status::ok();
}

Status removeFile(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return notText(path);
  if (!DeleteFileW(wide->c_str())) return lastError("remove", path);
  return Status::ok();
}

Status removeEmptyFolder(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return notText(path);
  if (!RemoveDirectoryW(wide->c_str())) return lastError("remove folder", path);
  return Status::ok();
}

Result<std::uint64_t> fileSize(const std::string& path) {
  using R = Result<std::uint64_t>;
  auto wide = toWide(path);
  if (!wide || wide->empty()) return R::failure(notText(path).error);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data))
    return R::failure(lastError("size of", path).error);
  return {(std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, {}};
}

std::optional<FileIdentity> fileIdentity(const std::string& path) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return std::nullopt;
  // No access to the data: attributes alone, which a running JVM's open
  // store never refuses.
  Handle file(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

Status renameFile(const std::string& from, const std::string& to) {
  auto wideFrom = toWide(from);
  auto wideTo = toWide(to);
  if (!wideFrom || wideFrom->empty()) return notText(from);
  if (!wideTo || wideTo->empty()) return notText(to);
  if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return lastError("rename", from);
  return Status::ok();
}

Status appendToFile(const std::string& path, std::string_view bytes) {
  auto wide = toWide(path);
  if (!wide || wide->empty()) return notText(path);
  // FILE_APPEND_DATA alone: every write lands at the end, whatever else
  // writes to the file meanwhile.
  Handle file(CreateFileW(wide->c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return lastError("open", path);
  if (!writeAll(file.get(), bytes)) return lastError("write", path);
  if (!file.close()) return lastError("close", path);
  return Status::ok();
}
