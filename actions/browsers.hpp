// Browser detection and closing, through Windows' own process tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The five browser image names, in the order of every result and every
// closing run. The wizard's table of names and icons is keyed by these texts.
inline constexpr std::array<const char*, 5> browserExecutables{"chrome.exe", "firefox.exe", "iexplore.exe",
                                                               "MicrosoftEdge.exe", "msedge.exe"};

// tasklist's arguments: the processes of session `session` alone.
std::vector<std::string> tasklistArguments(std::uint32_t session);

// taskkill's arguments for the image `name`: forced, in session `session`
// alone.
std::vector<std::string> taskkillArguments(std::uint32_t session, const std::string& name);

// The names that occur in the output of tasklist for this program's own
// session (ownSession; exact bytes, anywhere), in list order, each once;
// empty when tasklist cannot be run or reports none.
std::vector<std::string> getOpenedBrowsers();

// "taskkill /F /FI "SESSION eq <own session>" /IM name" for all five names,
// one after another, whatever each one returns: the browsers of this session
// only, never those of another user signed in on the same machine. When the
// session cannot be told, the filter names one no process is in
// (kUnknownSession), so nothing is listed or ended.
void closeBrowsers();
