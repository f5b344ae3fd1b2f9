// Linux: a GTK window when a display can be opened, the headless host otherwise.
#include "base/window_host.hpp"

std::unique_ptr<WindowHost> newWindowHost() {
  if (auto gtk = newGtkHost()) return gtk;
  return newHeadlessHost();
}
