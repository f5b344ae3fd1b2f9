// The window that shows the front-end. `create` and `run` are called by `main`
// on the process's first thread; `dispatch` may be called from any thread and
// queues a function to run on the window's thread, inside the loop, without
// waiting; `terminate` is only called from such a function and ends the loop.
// Functions still queued when the loop ends never run: they are destroyed, and
// what they hold with them, when `terminate` is called or the loop ends in
// another way (the window closed), and a function dispatched after that is
// destroyed at once. Request threads outlive the loop, so their late
// functions must not pile up, nor run against a window that is gone.
//
// WindowHost owns the queue, its lock and that rule for every host; a host
// supplies only its loop, how to wake it and how to end it.
//
// Hosts, one file each: host_win32.cpp (the Internet Explorer WebBrowser
// control through OLE, the product), host_gtk.cpp (GTK + WebKitGTK, Linux with
// a display), host_headless.cpp (the same loop and queue with no window at
// all). The platform picks one (newWindowHost) before any thread is started.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct WindowSettings {
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  bool resizable = false;
  bool debug = false;
};

class WindowHost {
 public:
  WindowHost() = default;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  virtual ~WindowHost() = default;

  virtual bool create(const WindowSettings& settings) = 0;
  void run();
  void dispatch(std::function<void()> fn);
  void terminate();

 protected:
  // The host's loop, on the thread that called `create`; returns once it has
  // ended, by endLoop or by the window's own closing.
  virtual void runLoop() = 0;
  // Asks the loop's thread to call runQueued soon; from any thread, under the
  // queue's lock (so it must neither dispatch nor wait for the loop). Never
  // called once the end is known here, but it may come after the loop has
  // returned and before `run` has seen that: a wake that nobody answers must
  // be harmless.
  virtual void wakeLoop() = 0;
  // Ends the loop; on the loop's thread, from a function that runQueued runs.
  virtual void endLoop() = 0;

  // Runs the queued functions in order, on the loop's thread, one at a time
  // so that a function may dispatch another, until the queue is empty or one
  // of them has called terminate.
  void runQueued();

 private:
  // Marks the end and destroys what is still queued, outside the lock: a
  // capture's destructor may dispatch, which from here on drops its function.
  void end();

  std::mutex m_lock;  // guards the two below, which request threads reach through dispatch
  std::deque<std::function<void()>> m_queue;
  bool m_ended = false;
};

std::unique_ptr<WindowHost> newWindowHost();
std::unique_ptr<WindowHost> newHeadlessHost();
// Nothing when no display can be opened.
std::unique_ptr<WindowHost> newGtkHost();
std::unique_ptr<WindowHost> newWin32Host();
