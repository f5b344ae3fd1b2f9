// The two tasks that keep the CA in place after the installation: the
// machine's repair (the protected copy's "/repair /quiet", as SYSTEM, at
// start-up and daily) and each user's (the companion's "/repair", as the user
// who signs in, with a standard user's rights). Both live in a Task Scheduler
// folder of our own, "\Kestrune", and name only the protected copies under
// Program Files: never the running program's own path, which may be a folder
// that a standard user writes.
//
// The definitions are Task Scheduler XML, made here on every platform; the
// platform layer registers, reads back and deletes them.
// Windows: the Task Scheduler 2.0 COM API (ITaskService), the principals by
// SID, so that no localised account name is needed; the folder and the tasks
// get a descriptor that lets only SYSTEM and Administrators change them.
// POSIX (the stand-in): a task is the file <system drive>/Tasks/Kestrune/<name>.xml
// holding the definition as registered, as the registry stand-in keeps keys
// under the system drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

inline constexpr const char* kTaskFolderName = "Kestrune";
inline constexpr const char* kMachineRepairTask = "Kestrune CA repair";
inline constexpr const char* kUserRepairTask = "Kestrune CA user repair";
inline constexpr const char* kMachineRepairArguments = "/repair /quiet";
inline constexpr const char* kUserRepairArguments = "/repair";

inline constexpr const char* kSystemSid = "S-1-5-18";
inline constexpr const char* kUsersGroupSid = "S-1-5-32-545";

// Whom a task runs as: SYSTEM, or every member of the Users group who signs in.
enum class TaskAccount { system, users };

// The definition of the machine's repair: `program` (the protected copy)
// with kMachineRepairArguments, as SYSTEM with the highest rights, ten
// minutes after start-up and once a day (at a random moment within an hour
// of noon, or as soon as the machine is up when it was off). Nothing when
// `program` holds a character XML cannot carry.
std::optional<std::string> machineRepairTaskXml(const std::string& program);
// The definition of each user's repair: `companion` with kUserRepairArguments,
// a minute after any user's sign-in, as that user (the Users group), with a
// standard user's rights.
std::optional<std::string> userRepairTaskXml(const std::string& companion);

// `text` with the five characters XML gives a meaning escaped; nothing when it
// holds a character below U+0020, which XML 1.0 cannot carry in a name.
std::optional<std::string> xmlEscaped(std::string_view text);

// What tells one definition from another, as read from a task's XML (ours or
// the scheduler's own rendering of a registered task): the first program it
// starts and its arguments, whom it runs as, and the stamp our definitions
// carry in RegistrationInfo's Version (a digest of the rest of the
// definition), so that a definition that is already registered is not
// written again.
struct TaskSummary {
  std::string command;
  std::string arguments;
  std::string userId;
  std::string groupId;
  std::string stamp;
  bool operator==(const TaskSummary&) const = default;
};
// Nothing when `xml` is not a task definition that parses.
std::optional<TaskSummary> summarizeTask(std::string_view xml);

// ---- platform ---------------------------------------------------------------

// Registers the task `name` in our folder (made when missing) from `xml`,
// replacing one of that name, to run as `account`.
Status registerTask(const std::string& name, const std::string& xml, TaskAccount account);
// The definition of the task `name` in our folder as the scheduler keeps it;
// nothing when there is none (or it cannot be read).
std::optional<std::string> registeredTask(const std::string& name);
// Deletes the task `name` from our folder, then the folder when nothing is
// left in it; success when the task was not there.
Status deleteTask(const std::string& name);

// Whether the definition the scheduler gives back names what the task
// starts. Windows and the stand-in: always. Wine's Task Scheduler (the twin's
// build alone): never, as it keeps a task's registration information and
// settings but writes its triggers, its principal and its action as empty
// elements; a task there is told ours by its stamp alone.
bool schedulerKeepsActions();
