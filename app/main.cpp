// Start-up: the loopback listener first (so the window's first request waits in
// the socket's queue rather than being refused), then the address on standard
// output, the server thread, the window and its loop on this, the first, thread.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "base/platform.hpp"
#include "app/server.hpp"
#include "app/start_mode.hpp"
#include "base/text.hpp"
#include "base/window_host.hpp"
#include "installer/status.hpp"

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s%s\n", logTimestamp().c_str(), why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  platformInit();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const StartMode mode = startMode(args);
  // Choosing the host may open the display; do it before any thread starts.
  std::unique_ptr<WindowHost> host = newWindowHost();

  auto listener = openListener();
  if (!listener) fail(listener.error);
  const std::string entryUrl =
      "http://" + listenerAddress(*listener.value) + "/index.html" + std::string(entryFragment(mode));
  std::fputs((entryUrl + "\n").c_str(), stdout);  // ignored when no output is attached
  std::fflush(stdout);

  // Made before the first request can be served and never destroyed: the
  // process ends with _Exit while request threads may still use it.
  static StatusRecord installationInfo;
  static AppContext context{{*host, installationInfo}};
  if (!startDetached([l = std::move(listener.value)]() mutable { serverTask(std::move(l), context); }))
    fail("cannot start the server's thread");

  WindowSettings settings{"Kestrune", entryUrl, 600, 600, false, false};
  if (!host->create(settings)) fail("cannot create the window");
  host->run();

  // The loop has ended. Request threads and a running installation may still be
  // busy, so leave at once without running static destructors under them; the
  // listener closes with the process.
  serverStopping();
  std::fflush(stdout);
  std::_Exit(0);
}
