// One installation run: what its stores share, made once when the run starts
// and handed to each store in turn. Nothing a store needs comes from anywhere
// else but this object, its own arguments and the machine it looks at.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "installer/desktop_user.hpp"
#include "installer/system_folders.hpp"

class StatusRecord;

class Run {
 public:
  // The CA paths under the ProgramData of `folders` (the machine's own come
  // from systemFolders()): the folder ProgramData\Kestrune\CA and its three
  // files.
  Run(StatusRecord& record, SystemFolders folders);
  // The same for the per-user stores of `user` alone, whoever is at the
  // desktop (the per-user companion's run, as the user it runs as).
  Run(StatusRecord& record, SystemFolders folders, DesktopUser user);
  // The same with the folders laid out under `systemDrive` (a drive followed
  // by one separator) as Windows lays them out (foldersUnder).
  Run(StatusRecord& record, const std::string& systemDrive);

  // Where the stores look for programs and write the CA folder.
  const SystemFolders folders;
  const std::string systemDrive;  // folders.drive
  const std::string caDir;
  const std::string caListFile;
  const std::string caLastFile;
  const std::string caBundleCurlFile;
  // What a removal keeps of the certificates and the bundle it took back,
  // for the users whose stores are cleaned at their next sign-in, when the
  // list and the last file are gone: by these the per-user companion knows
  // which Java entries and Drive trust files are ours.
  const std::string caRemovedFile;
  const std::string caRemovedBundleFile;
  // Where a 32-bit program is installed (the program's own copy goes there).
  const std::string programFilesX86;

  // The person at the desktop, whose per-user stores the run sets
  // (installer/desktop_user.hpp); found once, when the run is made.
  const DesktopUser desktopUser;

  // The public CA bundle, a line feed and the list: what the CA files store
  // last wrote to caBundleCurlFile, and what every Google Drive profile gets.
  // Set before any stores run at once (atOnce), which only read it.
  std::string curlBundle;

  // The CA folders secured by the CA files store, held open until the run
  // ends: certutil, git and Composer read from them later in the run. As
  // curlBundle, never changed while stores run at once.
  std::vector<std::shared_ptr<void>> heldFolders;

  // How many jobs of atOnce run at the same time across the whole run, the
  // jobs of nested calls included. Most jobs wait on a tool (a JVM start
  // takes more than a core for a moment), so more than the cores buys
  // nothing; two at least, so that a slow tool never holds up every other
  // store on a single core; and no more than eight processes at once, each
  // of which may be a JVM of its own.
  static std::size_t jobsAtOnce();

  // Runs every one of `jobs` and returns when all have ended: on threads of
  // their own, as many at once as the run's bound leaves free (this thread
  // takes jobs too, so that they all end even when no other is free). A job
  // that writes lines through the run writes them into the lane of the
  // thread that called (InTableOrder), so a store running its own jobs at
  // once keeps its place in the log; the order among one call's jobs is the
  // caller's to keep. Jobs read the run; none may change it.
  void atOnce(const std::vector<std::function<void()>>& jobs);

  // Calls `each` with every index below `count` at once (atOnce), each in a
  // lane of its own, so that the lines reach the record in the order of the
  // indices (InTableOrder). An exception that leaves a call is thrown again
  // here once all have ended (the first by index).
  void storesAtOnce(std::size_t count, const std::function<void(std::size_t)>& each);

  // Appends one line to the run's log.
  void message(const std::string& line);
  // A debug line on the program's output, outside the log.
  void note(const std::string& text);
  // A client the run closed could not be started again.
  void restartNeeded();

 private:
  StatusRecord& m_record;
  struct JobSlots;
  std::shared_ptr<JobSlots> m_slots;
};

// The lines of stores that run at once, in the order of their table: each
// store writes into a lane of its own (Run::message and Run::note, and the
// desktop user's tool notes, from any thread that runs for it); the lane of
// the first store that has not ended goes to the record as it is written,
// the later ones' lines are held until every store before them in the table
// has ended and written all of its. A reader of the record thus sees the
// lines as one store after another would have written them. Made inside a
// lane, it writes into that lane rather than the record.
class InTableOrder {
 public:
  InTableOrder(StatusRecord& record, std::size_t stores);
  InTableOrder(const InTableOrder&) = delete;
  InTableOrder& operator=(const InTableOrder&) = delete;

  // For its lifetime, what this thread writes through a run goes to the
  // lane of store `index`.
  class Lane {
   public:
    Lane(InTableOrder& order, std::size_t index);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    InTableOrder& order;
    const std::size_t index;

   private:
    const Lane* m_previous;
  };
  // This thread's lane; null outside one.
  static const Lane* currentLane();

  // Store `index` has written all of its lines.
  void ended(std::size_t index);

  struct Line {
    bool note = false;  // a note (StatusRecord::note), else a log line
    std::string text;
  };
  void write(std::size_t index, Line line);

 private:
  StatusRecord& m_record;
  const Lane* m_outer;  // the lane of the thread that made this one, if any: the lines go there
  std::mutex m_lock;
  std::vector<std::vector<Line>> m_held;
  std::vector<bool> m_ended;
  std::size_t m_current = 0;  // the first store that has not ended
  void send(const Line& line);
};
