// The headless host's loop and dispatch queue, which the GTK and Windows hosts
// mirror: functions run on the loop's thread in order, terminate ends the loop
// after the current function, and what is still queued then never runs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/window_host.hpp"

namespace {

TEST(HeadlessHost, RunsDispatchedFunctionsOnTheLoopThreadInOrder) {
  auto host = newHeadlessHost();
  ASSERT_TRUE(host->create({"Kestrune", "http://127.0.0.1:1/index.html", 600, 600, false, false}));
  std::vector<int> order;
  std::thread::id loopThread = std::this_thread::get_id();
  std::atomic<bool> allOnLoop{true};
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i)
      host->dispatch([&, i] {
        if (std::this_thread::get_id() != loopThread) allOnLoop = false;
        order.push_back(i);
      });
    host->dispatch([&] { host->terminate(); });
  });
  host->run();
  producer.join();
  EXPECT_TRUE(allOnLoop);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(HeadlessHost, FunctionsQueuedAfterTerminateNeverRun) {
  auto host = newHeadlessHost();
  std::atomic<int> late{0};
  int terminations = 0;
  // Held by every late function: expired once none of them is left anywhere.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> lateFunctions = token;
  host->dispatch([&] {
    ++terminations;
    host->terminate();
  });
  host->dispatch([&late, token] { ++late; });
  host->dispatch([&] {  // a second shutdown arriving meanwhile
    ++terminations;
    host->terminate();
  });
  host->run();
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(late, 0);
  // After the loop, from another thread as the actions dispatch: queued,
  // never run, neither at once nor later.
  std::thread([&, token]() { host->dispatch([&late, token] { ++late; }); }).join();
  token.reset();
  EXPECT_EQ(late, 0);
  // Gone with the host, so nothing can run them any more.
  host.reset();
  EXPECT_TRUE(lateFunctions.expired()) << lateFunctions.use_count() << " late functions outlived the host";
  EXPECT_EQ(late, 0);
}

TEST(HeadlessHost, DispatchFromManyThreadsLosesNothing) {
  auto host = newHeadlessHost();
  constexpr int kThreads = 8, kEach = 500;
  int count = 0;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) host->dispatch([&] { ++count; });
      if (++finished == kThreads) host->dispatch([&] { host->terminate(); });
    });
  host->run();
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, kThreads * kEach);
}

}  // namespace
