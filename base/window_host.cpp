#include "base/window_host.hpp"

void WindowHost::run() {
  runLoop();
  end();
}

void WindowHost::dispatch(std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_ended) return;  // fn is destroyed on return, after the lock is released
  m_queue.push_back(std::move(fn));
  wakeLoop();
}

void WindowHost::terminate() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ended) return;
  }
  end();
  endLoop();
}

void WindowHost::runQueued() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_queue.empty()) return;
      fn = std::move(m_queue.front());
      m_queue.pop_front();
    }
    fn();  // may call terminate, which empties the queue
  }
}

void WindowHost::end() {
  std::deque<std::function<void()>> late;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ended = true;
    late.swap(m_queue);
  }
}
