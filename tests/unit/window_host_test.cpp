// The dispatch queue and its end, which WindowHost keeps for every host (the
// GTK and Windows hosts add only how their loop wakes and ends), driven
// through the headless host: functions run on the loop's thread in order,
// terminate ends the loop after the current function, and whatever is queued
// then never runs and is freed by the time run returns. A loop that ends
// without terminate, as when the window is closed, is a small host of the
// test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/window_host.hpp"

namespace {

using namespace std::chrono_literals;

// Dispatched before the loop starts; the returned future is ready once the
// loop runs, so that threads waiting on it dispatch into a running loop.
std::shared_future<void> loopStarted(WindowHost& host) {
  auto started = std::make_shared<std::promise<void>>();
  host.dispatch([started] { started->set_value(); });
  return started->get_future().share();
}

TEST(WindowHostQueue, RunsFunctionsFromAnotherThreadOnTheLoopThreadInOrder) {
  auto host = newHeadlessHost();
  ASSERT_TRUE(host->create({"Kestrune", "http://127.0.0.1:1/index.html", 600, 600, false, false}));
  const std::thread::id loopThread = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> allOnLoop{true};
  auto started = loopStarted(*host);
  std::thread producer([&] {
    EXPECT_EQ(started.wait_for(30s), std::future_status::ready) << "the loop never ran its first function";
    for (int i = 0; i < 100; ++i)
      host->dispatch([&, i] {
        if (std::this_thread::get_id() != loopThread) allOnLoop = false;
        order.push_back(i);
      });
    // A function may dispatch another: the queue's lock is not held while it runs.
    host->dispatch([&] { host->dispatch([&] { host->terminate(); }); });
  });
  host->run();
  producer.join();
  EXPECT_TRUE(allOnLoop);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(WindowHostQueue, DispatchFromManyThreadsWhileTheLoopRunsLosesNothing) {
  auto host = newHeadlessHost();
  constexpr int kThreads = 8, kEach = 500;
  int count = 0;
  std::atomic<int> finished{0};
  auto started = loopStarted(*host);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      EXPECT_EQ(started.wait_for(30s), std::future_status::ready) << "the loop never ran its first function";
      for (int i = 0; i < kEach; ++i) host->dispatch([&] { ++count; });
      if (++finished == kThreads) host->dispatch([&] { host->terminate(); });
    });
  host->run();
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, kThreads * kEach);
}

// From another thread, as the actions dispatch, once the loop has ended: the
// function is dropped at once, while the host lives on.
void expectDroppedAtOnce(WindowHost& host, std::atomic<int>& late) {
  std::weak_ptr<int> dispatchedLate;
  std::thread([&] {
    auto held = std::make_shared<int>(0);
    dispatchedLate = held;
    host.dispatch([&late, held] { ++late; });
  }).join();
  EXPECT_TRUE(dispatchedLate.expired()) << "a function dispatched after the loop was kept";
  EXPECT_EQ(late, 0);
}

// Late functions hold a token each; the token's weak pointer expires once
// every one of them has been destroyed.
TEST(WindowHostQueue, FunctionsQueuedAfterTerminateNeverRunAndAreFreedWhenTheLoopEnds) {
  auto host = newHeadlessHost();
  std::atomic<int> late{0};
  int terminations = 0;
  bool restOfTerminatingFunction = false;
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> queuedLate = token;

  host->dispatch([&, token] {
    ++terminations;
    host->terminate();
    // After terminate, before the loop has returned: from the loop's own
    // thread and from a request thread.
    host->dispatch([&late, token] { ++late; });
    std::thread([&, token] { host->dispatch([&late, token] { ++late; }); }).join();
    restOfTerminatingFunction = true;
  });
  host->dispatch([&late, token] { ++late; });  // queued behind terminate
  host->dispatch([&] {                         // a second shutdown arriving meanwhile
    ++terminations;
    host->terminate();
  });
  token.reset();
  host->run();

  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(restOfTerminatingFunction) << "terminate cut its own function short";
  EXPECT_EQ(late, 0);
  EXPECT_TRUE(queuedLate.expired()) << queuedLate.use_count() << " late functions outlived the loop";
  expectDroppedAtOnce(*host, late);
}

// A window closed before its loop got to the queue: the loop returns with
// functions still queued, and nothing called terminate.
class ClosedWindowHost final : public WindowHost {
 public:
  bool create(const WindowSettings&) override { return true; }

 protected:
  void runLoop() override {}
  void wakeLoop() override {}
  void endLoop() override { ADD_FAILURE() << "nothing ran that could call terminate"; }
};

TEST(WindowHostQueue, FunctionsQueuedWhenTheWindowClosesNeverRunAndAreFreedWhenTheLoopEnds) {
  ClosedWindowHost host;
  std::atomic<int> late{0};
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> queuedLate = token;
  for (int i = 0; i < 3; ++i) host.dispatch([&late, token] { ++late; });
  token.reset();
  host.run();

  EXPECT_EQ(late, 0);
  EXPECT_TRUE(queuedLate.expired()) << queuedLate.use_count() << " queued functions outlived the loop";
  expectDroppedAtOnce(host, late);
}

}  // namespace
