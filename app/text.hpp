// Small text helpers shared by the program's error and log messages.
#pragma once

#include <string>
#include <string_view>

// `s` in double quotes with backslash escapes for quotes, backslashes, control
// characters and bytes that are not UTF-8, the form the program's "%q"
// placeholders use.
std::string quote(std::string_view s);

// Local date and time as "YYYY/MM/DD HH:MM:SS ", the prefix of fatal lines on
// standard error.
std::string logTimestamp();
