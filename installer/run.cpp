#include "installer/run.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>
#include <thread>

#include "base/threads.hpp"
#include "installer/files.hpp"
#include "installer/paths.hpp"
#include "installer/status.hpp"

namespace {

thread_local const InTableOrder::Lane* t_lane = nullptr;

// Through this thread's lane, if it has one.
void writeLine(StatusRecord& record, bool note, const std::string& text) {
  if (t_lane != nullptr)
    t_lane->order.write(t_lane->index, {note, text});
  else if (note)
    record.note(text);
  else
    record.message(text);
}

}  // namespace

// The run's bound on jobs at once, shared by every call of atOnce.
struct Run::JobSlots {
  std::mutex lock;
  std::condition_variable freed;  // a slot was given back, or a call ran out of jobs
  std::size_t free = Run::jobsAtOnce();
};

Run::Run(StatusRecord& record, SystemFolders machineFolders)
    : Run(record, std::move(machineFolders), findDesktopUser()) {}

Run::Run(StatusRecord& record, SystemFolders machineFolders, DesktopUser user)
    : folders(std::move(machineFolders)),
      systemDrive(folders.drive),
      caDir(joinPath({folders.programData, "Kestrune", "CA"})),
      caListFile(joinPath({caDir, "kestrune-ca-list.crt"})),
      caLastFile(joinPath({caDir, "kestrune-ca-last.crt"})),
      caBundleCurlFile(joinPath({caDir, "kestrune-ca-bundle-curl.crt"})),
      caRemovedFile(joinPath({caDir, "kestrune-ca-removed.crt"})),
      caRemovedBundleFile(joinPath({caDir, "kestrune-ca-bundle-removed.crt"})),
      programFilesX86(folders.programFilesX86),
      desktopUser(
          withToolNotes(std::move(user), [&record](const std::string& text) { writeLine(record, true, text); })),
      m_record(record),
      m_slots(std::make_shared<JobSlots>()) {}

Run::Run(StatusRecord& record, const std::string& drive) : Run(record, foldersUnder(drive)) {}

void Run::message(const std::string& line) { writeLine(m_record, false, line); }

void Run::restartNeeded() { m_record.setRestartNeeded(); }

void Run::note(const std::string& text) { writeLine(m_record, true, text); }

std::size_t Run::jobsAtOnce() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8); }

namespace {

// This thread holds one of the run's slots (it runs a job of atOnce).
thread_local bool t_holdsSlot = false;

}  // namespace

void Run::atOnce(const std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return;
  JobSlots& slots = *m_slots;
  std::size_t next = 0;  // the first job not taken, under slots.lock
  const InTableOrder::Lane* lane = t_lane;

  // Takes a slot (unless this thread holds one) and runs jobs until none is
  // left. A thread that waits for a slot gives up once the jobs are all
  // taken: then the caller, which always runs jobs, never waits for a thread
  // that waits for a slot.
  auto work = [&](bool caller) {
    std::optional<InTableOrder::Lane> inherited;
    if (!caller && lane != nullptr) inherited.emplace(lane->order, lane->index);
    const bool takesSlot = !t_holdsSlot;
    std::unique_lock<std::mutex> hold(slots.lock);
    if (takesSlot) {
      slots.freed.wait(hold, [&] { return slots.free > 0 || next == jobs.size(); });
      if (next == jobs.size()) return;
      --slots.free;
      t_holdsSlot = true;
    }
    while (next < jobs.size()) {
      const std::function<void()>& job = jobs[next++];
      if (next == jobs.size()) slots.freed.notify_all();
      hold.unlock();
      job();
      hold.lock();
    }
    if (takesSlot) {
      ++slots.free;
      t_holdsSlot = false;
      slots.freed.notify_all();
    }
  };
  // This thread's share first, then one helper for each further job the
  // bound could ever let run beside it.
  std::vector<std::function<void()>> shares(std::min(jobs.size(), jobsAtOnce()), [&] { work(false); });
  shares.front() = [&] { work(true); };
  runOnThreads(shares);
}

void Run::storesAtOnce(std::size_t count, const std::function<void(std::size_t)>& each) {
  InTableOrder order(m_record, count);
  std::vector<std::exception_ptr> failures(count);
  std::vector<std::function<void()>> jobs;
  for (std::size_t i = 0; i < count; ++i)
    jobs.push_back([&, i] {
      {
        InTableOrder::Lane lane(order, i);
        try {
          each(i);
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
      order.ended(i);
    });
  atOnce(jobs);
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

InTableOrder::InTableOrder(StatusRecord& record, std::size_t stores)
    : m_record(record), m_outer(t_lane), m_held(stores), m_ended(stores, false) {}

InTableOrder::Lane::Lane(InTableOrder& order, std::size_t index) : order(order), index(index), m_previous(t_lane) {
  t_lane = this;
}

InTableOrder::Lane::~Lane() { t_lane = m_previous; }

const InTableOrder::Lane* InTableOrder::currentLane() { return t_lane; }

// Sent under m_lock, so that a line written now never passes one that an
// earlier store's end is sending.
void InTableOrder::write(std::size_t index, Line line) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (index == m_current)
    send(line);
  else
    m_held[index].push_back(std::move(line));
}

void InTableOrder::ended(std::size_t index) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_ended[index] = true;
  while (m_current < m_ended.size() && m_ended[m_current]) {
    ++m_current;
    if (m_current == m_held.size()) break;
    for (const Line& line : m_held[m_current]) send(line);
    m_held[m_current].clear();
  }
}

void InTableOrder::send(const Line& line) {
  if (m_outer != nullptr)
    m_outer->order.write(m_outer->index, line);
  else if (line.note)
    m_record.note(line.text);
  else
    m_record.message(line.text);
}
