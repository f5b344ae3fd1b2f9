// File paths as the installation builds them: elements joined with the
// platform's separator (a backslash on Windows, a slash on POSIX), empty
// elements dropped, and the result cleaned (repeated separators collapsed,
// "." and ".." resolved). On Windows a drive ("C:") or share ("\\host\share")
// prefix is kept as it is.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

std::string joinPath(std::initializer_list<std::string_view> elements);

// The same rules with an explicit separator: '\\' (Windows rules, where '/'
// separates too) or '/'.
std::string joinPathWith(char separator, std::initializer_list<std::string_view> elements);
std::string cleanFilePath(std::string_view path, char separator);

// The last element of a path (after the last separator): the name an entry
// has in its folder.
std::string baseName(std::string_view path);
std::string baseNameWith(char separator, std::string_view path);

// The folder that holds `path`: all before its last separator, the root
// itself for an entry of the root ("/x" -> "/", "C:\x" -> "C:\"), "." for a
// bare name. With baseName it splits a path into a folder to open and the
// name to look up in it.
std::string parentPath(std::string_view path);
std::string parentPathWith(char separator, std::string_view path);
