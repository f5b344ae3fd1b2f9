// Windows: the native window filled by the Internet Explorer engine. There is
// no fallback: a program that cannot show its window has nothing to offer.
#include "base/window_host.hpp"

std::unique_ptr<WindowHost> newWindowHost() { return newWin32Host(); }
