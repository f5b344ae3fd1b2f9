// Headless window host: the loop of a real window, with no window. Used where
// no display exists; the front-end is then reached by opening the printed
// address in any browser. The loop sleeps on a condition variable until
// something is dispatched.
#include <condition_variable>
#include <mutex>

#include "base/window_host.hpp"

namespace {

class HeadlessHost final : public WindowHost {
 public:
  bool create(const WindowSettings&) override { return true; }

 protected:
  void runLoop() override {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
      m_wake.wait(lock, [this] { return m_woken || m_ended; });
      if (m_ended) return;
      m_woken = false;
      lock.unlock();
      runQueued();
      lock.lock();
    }
  }

  void wakeLoop() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_woken = true;
    }
    m_wake.notify_one();
  }

  void endLoop() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ended = true;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_woken = false;
  bool m_ended = false;
};

}  // namespace

std::unique_ptr<WindowHost> newHeadlessHost() { return std::make_unique<HeadlessHost>(); }
