// The installation status record: the only channel through which a run
// reports. The run is its only writer (log lines, the error text, the
// finished flag); request threads read it at any time. One lock covers every
// change and every snapshot, so a reader always sees a whole record: every
// line it counts, and with `Finish` true every line and the error of the run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct InstallationInfo {
  std::vector<std::string> Log;  // one line per finished piece of work
  std::string Error;             // empty, or one of the texts below
  bool Finish = false;           // the installation sequence has returned
  // A removal's stores that could not be cleaned, in the order they ran;
  // empty for an installation and for a removal that cleaned every store.
  std::vector<std::string> Failed;
  // A client that the run closed could not be started again: the user must
  // sign out and in (or start it). Not part of the record's JSON form.
  bool RestartNeeded = false;
};

inline constexpr const char* kErrorDownload = "error download certificate";
inline constexpr const char* kErrorInstall = "error install certificate.";
inline constexpr const char* kErrorRemove = "error remove certificate";

// What a record prints as it grows: the wizard's debug form (the whole record
// after each line, and each note), or a silent run's plain lines (each line as
// it is appended, and the outcome at the end; the notes go to the log alone).
enum class StatusOutput { record, lines };

class StatusRecord {
 public:
  // `debugOutput` receives what `form` prints; nothing when null.
  explicit StatusRecord(std::FILE* debugOutput = stdout, StatusOutput form = StatusOutput::record)
      : m_debugOutput(debugOutput), m_form(form) {}

  // Every appended line and every note (as "debug: " and its text) also goes
  // to `sink`, in order, one call at a time: the log file. Set before the
  // record is shared with other threads.
  void setLogSink(std::function<void(const std::string&)> sink) { m_logSink = std::move(sink); }

  // Appends a line, then prints it (the whole record as one debug line, or
  // the line alone; see StatusOutput). The
  // printing happens after the record's lock is let go, so that an output
  // nobody reads can hold up the writer but never a reader of the record.
  void message(const std::string& line);
  // A debug line of its own (`text` and a line feed) among the record's,
  // in order; the log does not change.
  void note(const std::string& text);
  void setError(const std::string& text);
  // The end of a removal that left `stores` uncleaned: their names and the
  // error kErrorRemove, set together.
  void setFailedStores(std::vector<std::string> stores);
  void setFinish();
  void setRestartNeeded();
  InstallationInfo snapshot() const;

 private:
  mutable std::mutex m_lock;
  InstallationInfo m_info;

  // The debug lines leave in log order: each takes a ticket under the record's
  // lock and is printed when its turn comes.
  std::FILE* m_debugOutput;
  StatusOutput m_form;
  std::mutex m_printLock;
  std::condition_variable m_printTurn;
  std::uint64_t m_ticketsIssued = 0;
  std::uint64_t m_ticketsPrinted = 0;
  std::function<void(const std::string&)> m_logSink;
  void print(const std::string& output, const std::string& logLine, std::uint64_t ticket);
};

// "{[line line] error finish}" and a line feed, the debug line on standard output.
std::string debugLine(const InstallationInfo& info);
