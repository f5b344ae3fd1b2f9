// What the portable core asks of the platform layer (platform/posix or
// platform/windows; CMake picks one).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// Process-wide set-up at the very start of main. POSIX: a write to a closed
// pipe or socket must fail with an error, not end the process, so SIGPIPE is
// ignored.
void platformInit();

// A deployment setting given in the environment. POSIX builds read
// KESTRUNE_WEB_HOST and KESTRUNE_API_HOST so that tests can point the program
// at a stand-in service; Windows builds never do, since the elevated program
// must not take its CA source from a place an unprivileged process can write.
std::optional<std::string> settingOverride(const char* name);

// One program at a time on the machine: held for the program's whole life.
// Windows: a mutex in a private namespace that only Administrators and SYSTEM
// can make or open (platform/windows/platform.cpp; the file is not used);
// POSIX: an exclusive lock (flock) on `lockFile`, which is created when
// missing. Nothing, and `busy` set, when another program holds it; nothing
// with `busy` clear when it could not be had for another reason (the program
// then runs unguarded rather than not at all).
std::shared_ptr<void> acquireInstanceLock(const std::string& lockFile, bool& busy);

// Brings the window of the program that holds the lock to the front
// (Windows); nothing on POSIX.
void showRunningInstance();

// Shows `text` to the person who started the program: a message box on
// Windows (the program has no console), standard output on POSIX.
void showText(const std::string& title, const std::string& text);

// Work for a thread that nobody waits for (startDetached).
class DetachedWork {
 public:
  virtual ~DetachedWork() = default;
  virtual void run() = 0;
};

// Runs `work` on a thread of its own that nobody joins. False when no thread
// could be had; `work` has then not run and is already destroyed. An
// exception that leaves `work` ends the process, as with std::thread.
// Windows: a thread of the C runtime (_beginthreadex), not std::thread. The
// MinGW runtime's std::thread goes through winpthreads, and there a thread
// started and detached at once now and then ends without running its
// function (about one in a few thousand, started back to back): the server
// then held an accepted connection that no thread ever answered.
bool startDetachedThread(std::unique_ptr<DetachedWork> work);

template <class Function>
bool startDetached(Function&& function) {
  struct Work final : DetachedWork {
    explicit Work(Function&& f) : function(std::forward<Function>(f)) {}
    void run() override { function(); }
    std::decay_t<Function> function;
  };
  return startDetachedThread(std::make_unique<Work>(std::forward<Function>(function)));
}
