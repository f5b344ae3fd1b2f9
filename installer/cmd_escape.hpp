// Running a batch file (.bat, .cmd) safely. Windows starts a batch file only
// through cmd.exe, and cmd reads the whole line with its own rules before the
// script sees any argument: & | < > ^ ( ) outside double quotes start other
// commands or redirections, and %NAME% is replaced by a variable's value even
// inside quotes. An argument written only by the C runtime's convention
// (installer/command_line.hpp) can therefore become a second command, e.g. the
// argument "\"&whoami" closes cmd's quotes with its escaped quote. These pure
// functions write a line that cmd passes on literally.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One argument in the form that survives cmd and then reaches a program that
// the script hands it to (%* or "%~1") with the C runtime's parser unchanged:
//
//  - Left bare when it is not empty and holds only letters, digits, bytes of
//    non-ASCII characters and # $ * + - . / : ? @ \ _ ~, none of which cmd or
//    the runtime treat specially, and does not end in a backslash.
//  - Otherwise enclosed in double quotes. A quote inside is written as two
//    quotes, which keeps cmd's quote state (it flips at every quote) "inside"
//    for every character of the argument, so no metacharacter is ever seen
//    outside quotes; the runtime reads "" inside quotes as one quote.
//    Backslashes before a quote, and at the end, are doubled for the runtime.
//    Ending in a backslash forces the quotes, so a script that writes "%~1"
//    does not have its closing quote escaped by the argument.
//  - Every % becomes %%cd:~,% : cmd leaves the first % (it pairs with no
//    variable name) and expands %cd:~,% to an empty part of the current
//    folder's name, so no two percent signs of the argument can enclose a
//    variable name. Quotes do not stop this expansion, hence the rewrite.
//  - ! is literal because the line is run with delayed expansion off.
//
// Nothing when the argument holds a carriage return, line feed or NUL: cmd
// ends the command there and no escape carries them through.
std::optional<std::string> cmdQuoteArgument(std::string_view arg);

// The command line for CreateProcessW, with cmd.exe as the program, that runs
// `script` (a full path) with `args`:
//
//   cmd.exe /d /e:on /v:off /s /c ""<script>" <arg> <arg> ..."
//
// /d: no AutoRun commands from the registry. /e:on: command extensions, which
// the %cd:~,% substring needs. /v:off: no !NAME! expansion. /s /c: cmd drops
// the first and the last quote of the rest of the line and runs what is
// between them as it is. The script's path is always quoted, with the same %
// rewrite. Nothing when an argument cannot be passed or the path holds a quote.
std::optional<std::string> batchCommandLine(const std::string& script, const std::vector<std::string>& args);

// Whether `path` names a batch file by its extension (.bat or .cmd, any case).
bool isBatchFile(std::string_view path);
