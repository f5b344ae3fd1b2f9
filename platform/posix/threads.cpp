#include "base/threads.hpp"

#include <system_error>
#include <thread>
#include <vector>

void runOnThreads(std::span<const std::function<void()>> tasks) {
  std::vector<std::jthread> threads;
  std::vector<const std::function<void()>*> withoutThread;
  if (tasks.empty()) return;
  for (const std::function<void()>& task : tasks.subspan(1)) {
    try {
      threads.emplace_back(task);
    } catch (const std::system_error&) {
      withoutThread.push_back(&task);
    }
  }
  tasks.front()();
  for (const std::function<void()>* task : withoutThread) (*task)();
  // The jthreads join as they go.
}
