// The program's log: every run, in the wizard or silent, appends its lines
// (each after the local date and time) to ProgramData\Kestrune\logs\ardentix.log,
// in a folder secured like the CA folders, or to the file "/log FILE" names.
// A file that has passed kLogRollover bytes is kept as "<name>.1.log" (one
// generation, replacing an older one) and the log starts anew.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

inline constexpr std::uint64_t kLogRollover = std::uint64_t{1} << 20;

class LogFile {
 public:
  explicit LogFile(std::string path) : m_path(std::move(path)) {}

  // Appends the local date and time, `line` and a line feed; a failure to
  // write is ignored (the log never stops a run). From any thread.
  void write(const std::string& line);

  const std::string& path() const { return m_path; }

 private:
  std::mutex m_lock;
  std::string m_path;
};

// "<name>.1.log" for "<name>.log" (or "<path>.1" for a name without ".log").
std::string rolledLogPath(const std::string& path);

// The machine's log under `programData` (a ProgramData folder): its logs
// folder secured first; nothing when it cannot be.
std::unique_ptr<LogFile> openMachineLog(const std::string& programData);
