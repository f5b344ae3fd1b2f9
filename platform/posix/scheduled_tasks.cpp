// POSIX side of installer/scheduled_tasks.hpp: the stand-in of the Task
// Scheduler. Our folder is <system drive>/Tasks/Kestrune, a task the file
// <name>.xml in it holding the definition as registered (Windows keeps its
// tasks as XML files under System32\Tasks in the same way). Whom a task runs
// as is in its definition; the stand-in keeps nothing else.
#include "installer/scheduled_tasks.hpp"

#include "installer/command.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"

namespace {

std::string taskFolder() {
  const std::string drive = environmentVariable("SystemDrive");
  return drive.empty() ? std::string() : joinPath({drive, "Tasks", kTaskFolderName});
}

// The file of task `name`; empty without a system drive or for a name that
// would leave the folder.
std::string taskFile(const std::string& name) {
  const std::string folder = taskFolder();
  if (folder.empty() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return {};
  return joinPath({folder, name + ".xml"});
}

}  // namespace

Status registerTask(const std::string& name, const std::string& xml, TaskAccount) {
  const std::string file = taskFile(name);
  if (file.empty()) return Status::failure("no place for the task " + name);
  if (auto made = createFolders(taskFolder()); !made) return made;
  return replaceFile(file, xml);
}

std::optional<std::string> registeredTask(const std::string& name) {
  const std::string file = taskFile(name);
  if (file.empty()) return std::nullopt;
  auto bytes = readWholeFile(file);
  if (!bytes) return std::nullopt;
  return std::move(bytes.value);
}

bool schedulerKeepsActions() { return true; }

Status deleteTask(const std::string& name) {
  const std::string file = taskFile(name);
  if (file.empty()) return Status::ok();
  if (exists(file))
    if (auto removed = removeFile(file); !removed) return removed;
  if (exists(taskFolder())) (void)removeEmptyFolder(taskFolder());  // kept while another task is in it
  return Status::ok();
}
