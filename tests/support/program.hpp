// Runs the real program (or any helper) as a child process for the tests:
// chosen environment, standard output on a pipe that the test reads, standard
// error kept in a file for failure messages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_program {

class Process {
 public:
  // `env` entries are set (or, with an empty optional, removed) on top of this
  // process's environment. DISPLAY and WAYLAND_DISPLAY are always removed so
  // the program runs headless.
  Process(const std::string& path, const std::vector<std::string>& args,
          const std::map<std::string, std::optional<std::string>>& env = {}, const std::string& cwd = {});
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads standard output until a line feed (included) or the timeout.
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything standard output has produced so far (without blocking) or,
  // after the child ended, until its end.
  std::string drainOutput();
  // True when a thread of the child waits to write to a full pipe (its
  // standard output, when the test does not read it), as the kernel's wait
  // channel of each thread tells.
  bool waitingToWriteToAPipe() const;
  // Waits for the exit; the exit status, or -signal when killed by a signal,
  // or nothing on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill(int signal);
  bool running();
  pid_t pid() const { return m_pid; }
  std::string stderrText() const;

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_pending;
  std::string m_errPath;
  std::optional<int> m_status;
};

// The program started headless, with its entry URL read. `port` is parsed
// from the URL line.
// A throw-away system drive for a program started without one, so that what
// every start writes (its log under ProgramData) stays out of the real root;
// removed with the program.
struct ScratchDrive {
  explicit ScratchDrive(const std::map<std::string, std::optional<std::string>>& env);
  ~ScratchDrive();
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;
  std::map<std::string, std::optional<std::string>> env;  // the given one, with SystemDrive
  std::string made;                                       // the folder made, or empty
};

struct RunningProgram {
  explicit RunningProgram(const std::map<std::string, std::optional<std::string>>& env = {},
                          const std::string& cwd = {}, const std::vector<std::string>& args = {});
  ScratchDrive drive;
  Process process;
  std::string urlLine;
  unsigned short port = 0;
};

std::string programPath();

// Asks `done` until it answers true or `timeout` has passed, every `interval`;
// its last answer. For what another process does in its own time.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(interval);
  }
  return done();
}
std::string readFile(const std::string& path);

// The ids of the threads of process `pid` now (empty once it has gone). A
// thread started after one reading and ended before the next shows in
// neither; one started before a reading is in it, whatever it has done yet.
std::set<pid_t> threadsOf(pid_t pid);

// Waits up to `timeout` until every thread of `pid` is one of `resting` (the
// threads it had before any request): each request's thread has ended. `now`
// holds the last reading.
bool waitForThreadsAtRest(pid_t pid, const std::set<pid_t>& resting, std::chrono::milliseconds timeout,
                          std::set<pid_t>& now);

}  // namespace testing_program
