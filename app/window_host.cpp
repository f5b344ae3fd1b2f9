#include "app/window_host.hpp"

WindowHost* webView = nullptr;
