// What the program's threads share: made by `main` before the server starts
// serving, handed to the server and through it to every request, and alive
// until the process ends. Nothing in it changes after it is made except
// through its own synchronisation (the host's queue, the record's lock, the
// atomic flag).
#pragma once

#include <atomic>

class StatusRecord;
class WindowHost;

struct AppContext {
  // The one window. Functions dispatched to it before its loop runs wait in
  // its queue and run once it does.
  WindowHost& webView;
  // The status record of the process's one run (an installation or a removal).
  StatusRecord& installationInfo;
  // Set by the first "install" or "remove": one run per process.
  std::atomic<bool> runStarted{false};
};
