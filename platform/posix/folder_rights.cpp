// The stand-in build keeps no rights of its own (installer/folder_rights.hpp):
// the CA folders are made the way createFolders always made them, and every
// file is trusted. Relies on installer/files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "installer/files.hpp"
#include "installer/folder_rights.hpp"

SecuredFolder secureFolder(const std::string& path) {
  SecuredFolder out;
  out.report.path = path;
  struct stat st {};
  out.report.existed = ::lstat(path.c_str(), &st) == 0;
  // A failure is left to the writes into the folder, which fail in turn.
  (void)createFolders(path);
  out.report.action = actionName(out.report.existed ? FolderPlan::Action::keep : FolderPlan::Action::create);
  return out;
}

CheckedRead readCheckedFile(const std::string& path) {
  CheckedRead out;
  out.trusted = true;
  auto r = readWholeFile(path);
  out.present = static_cast<bool>(r);
  if (out.present)
    out.bytes = std::move(r.value);
  else
    out.reason = r.error;
  return out;
}

Status removeEntry(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status::ok();
  if (errno == EISDIR && ::rmdir(path.c_str()) == 0) return Status::ok();
  return Status::failure("remove " + path + ": " + std::strerror(errno));
}
