// What the window opens on, chosen by the command line: the installation
// wizard, the removal screen or the status screen.
#pragma once

#include <span>
#include <string_view>

enum class StartMode { install, remove, check };

// "--uninstall" or "/uninstall" asks for the removal screen, "--check" or
// "/check" for the status screen (ASCII letters in any case, as Windows
// switches go); the first of them decides. Every other argument is ignored,
// as the program always has: a start without them opens the wizard.
StartMode startMode(std::span<const std::string_view> args);

// What follows "index.html" in the window's address: nothing for the wizard,
// so that a plain start opens (and prints) the address it always has;
// "#remove" or "#check" otherwise, which the pages read.
std::string_view entryFragment(StartMode mode);
