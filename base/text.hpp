// Small text helpers shared by the program's error and log messages.
#pragma once

#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when the
// bytes there are no such sequence (stray, overlong, surrogate, too large).
std::size_t utf8Length(std::string_view s, std::size_t i);

// `s` in double quotes with backslash escapes for quotes, backslashes, control
// characters and bytes that are not UTF-8, the form the program's "%q"
// placeholders use.
std::string quote(std::string_view s);

// `s` with the ASCII letters lower-cased; every other byte as it is.
std::string lowerAscii(std::string_view s);

// Whether `a` and `b` are the same once their ASCII letters are lower-cased.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Local date and time as "YYYY/MM/DD HH:MM:SS ", the prefix of fatal lines on
// standard error.
std::string logTimestamp();
