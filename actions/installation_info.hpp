// The installation status record: the only channel through which a run
// reports. The installation task is its only writer (log lines, the error
// text, the finished flag); request threads read it at any time. One lock
// covers every change and every snapshot, so a reader always sees a whole
// record: every line it counts, and with `Finish` true every line and the
// error of the run.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct InstallationInfo {
  std::vector<std::string> Log;  // one line per finished piece of work
  std::string Error;             // empty, or one of the two texts below
  bool Finish = false;           // the installation sequence has returned
};

inline constexpr const char* kErrorDownload = "error download certificate";
inline constexpr const char* kErrorInstall = "error install certificate.";

class StatusRecord {
 public:
  // Appends a line, then prints the whole record as one debug line.
  void message(const std::string& line);
  void setError(const std::string& text);
  void setFinish();
  InstallationInfo snapshot() const;

 private:
  mutable std::mutex m_lock;
  InstallationInfo m_info;
};

// The one record of the process.
extern StatusRecord installationInfo;

// Appends a line to `installationInfo`.
void message(const std::string& line);

// The record's JSON form: compact, "log" (null while empty), "error",
// "finish" in that order; "<", ">", "&", U+2028 and U+2029 escaped; bytes that
// are not UTF-8 (a file name need not be) become U+FFFD.
std::string toJson(const InstallationInfo& info);

// "{[line line] error finish}" and a line feed, the debug line on standard output.
std::string debugLine(const InstallationInfo& info);
