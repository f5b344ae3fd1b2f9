// Browser detection and closing, through Windows' own process tools.
#pragma once

#include <array>
#include <string>
#include <vector>

// The five browser image names, in the order of every result and every
// closing run. The wizard's table of names and icons is keyed by these texts.
inline constexpr std::array<const char*, 5> browserExecutables{"chrome.exe", "firefox.exe", "iexplore.exe",
                                                               "MicrosoftEdge.exe", "msedge.exe"};

// The names that occur in tasklist's output (exact bytes, anywhere), in list
// order, each once; empty when tasklist cannot be run or reports none.
std::vector<std::string> getOpenedBrowsers();

// "taskkill /F /IM name" for all five names, one after another, whatever each
// one returns.
void closeBrowsers();
