// The window that shows the front-end. `create` and `run` are called by `main`
// on the process's first thread; `dispatch` may be called from any thread and
// queues a function to run on the window's thread, inside the loop, without
// waiting; `terminate` is only called from such a function and ends the loop.
// Functions still queued when the loop ends never run.
//
// Hosts, one file each: host_win32.cpp (the Internet Explorer WebBrowser
// control through OLE, the product), host_gtk.cpp (GTK + WebKitGTK, Linux with
// a display), host_headless.cpp (the same loop and queue with no window at
// all). The platform picks one (newWindowHost) before any thread is started.
#pragma once

#include <functional>
#include <memory>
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
  virtual ~WindowHost() = default;
  virtual bool create(const WindowSettings& settings) = 0;
  virtual void run() = 0;
  virtual void dispatch(std::function<void()> fn) = 0;
  virtual void terminate() = 0;
};

// The one window; set by `main` before the loop starts, read by the actions.
extern WindowHost* webView;

std::unique_ptr<WindowHost> newWindowHost();
std::unique_ptr<WindowHost> newHeadlessHost();
// Nothing when no display can be opened.
std::unique_ptr<WindowHost> newGtkHost();
std::unique_ptr<WindowHost> newWin32Host();
