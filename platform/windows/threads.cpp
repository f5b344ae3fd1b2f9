#include "base/threads.hpp"

#include <windows.h>

#include <process.h>

#include <cstdint>
#include <vector>

namespace {

unsigned __stdcall runTask(void* task) {
  (*static_cast<const std::function<void()>*>(task))();
  return 0;
}

}  // namespace

void runOnThreads(std::span<const std::function<void()>> tasks) {
  std::vector<HANDLE> threads;
  std::vector<const std::function<void()>*> withoutThread;
  if (tasks.empty()) return;
  for (const std::function<void()>& task : tasks.subspan(1)) {
    void* argument = const_cast<std::function<void()>*>(&task);
    const std::uintptr_t thread = _beginthreadex(nullptr, 0, runTask, argument, 0, nullptr);
    if (thread == 0)
      withoutThread.push_back(&task);
    else
      threads.push_back(reinterpret_cast<HANDLE>(thread));
  }
  tasks.front()();
  for (const std::function<void()>* task : withoutThread) (*task)();
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}
