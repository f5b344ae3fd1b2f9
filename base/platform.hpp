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
