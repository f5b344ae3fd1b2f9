// The Windows rules of the command runner, as pure functions so that they are
// tested on every platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The command line for CreateProcessW: the name exactly as given, then every
// argument quoted by the convention of the Microsoft C runtime's argument
// parser, so that the program receives each argument unchanged.
std::string windowsCommandLine(const std::string& name, const std::vector<std::string>& args);

// Splits a command line by the same convention (for tests and checks).
std::vector<std::string> splitWindowsCommandLine(const std::string& commandLine);

// Resolves a program name the Windows way. A name holding a drive colon, a
// backslash or a slash is returned unchanged. Otherwise each folder of `path`
// (';'-separated) is tried in order: the name as it is when it already has an
// extension, then the name with each extension of `pathext` (';'-separated,
// lower-cased; ".com;.exe;.bat;.cmd" when empty). The first candidate for which
// `isFile` is true wins. Nothing when none is found or the name is empty.
//
// `folderAllowed` (when given) is asked about a folder (as PATH writes it,
// unquoted) once, when the first candidate in it is a file; a folder it
// refuses is passed over whole, so no other extension of the name in it is
// taken either (a composer.com put beside composer.bat does not hand the
// lookup on to composer.bat of the same folder).
std::optional<std::string> resolveWindowsProgram(const std::string& name, const std::string& path,
                                                 const std::string& pathext,
                                                 const std::function<bool(const std::string&)>& isFile,
                                                 const std::function<bool(const std::string&)>& folderAllowed = {});
