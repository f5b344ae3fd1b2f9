// Headless window host: the loop and the dispatch queue of a real window, with
// no window. Used where no display exists; the front-end is then reached by
// opening the printed address in any browser.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/window_host.hpp"

namespace {

class HeadlessHost final : public WindowHost {
 public:
  bool create(const WindowSettings&) override { return true; }

  void run() override {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_ended) {
      m_wake.wait(lock, [this] { return !m_queue.empty(); });
      auto fn = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      fn();  // may call terminate()
      lock.lock();
    }
  }

  void dispatch(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_queue.push_back(std::move(fn));
    }
    m_wake.notify_one();
  }

  void terminate() override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ended = true;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  bool m_ended = false;
};

}  // namespace

std::unique_ptr<WindowHost> newHeadlessHost() { return std::make_unique<HeadlessHost>(); }
