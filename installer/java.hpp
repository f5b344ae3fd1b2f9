#pragma once

#include <string>
#include <vector>

// The candidate Java homes, in the order they are tried: the Degoo runtime in
// LOCALAPPDATA; then for each program-files root, every folder of its Java
// folder (ordinal order of names) and its Android Studio runtime. A
// candidate need not exist.
std::vector<std::string> javaHomes();
