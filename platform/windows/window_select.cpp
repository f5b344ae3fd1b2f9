// Windows: until the native window host lands, the program serves its pages
// headless and prints the address to open.
#include "app/window_host.hpp"

std::unique_ptr<WindowHost> newWindowHost() { return newHeadlessHost(); }
