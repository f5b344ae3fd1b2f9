// UTF-8 inside the program, UTF-16 at every Windows API: the conversions and
// the text of a system error code, shared by the Windows platform files.
// Relies on MultiByteToWideChar, WideCharToMultiByte and FormatMessageW.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The UTF-16 form of UTF-8 text; nothing when the bytes are not UTF-8 or hold
// a NUL, which the API would take for the end and so act on another name.
std::optional<std::wstring> toWide(std::string_view utf8);

// The UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view wide);

// "what: system message (code N)" for an error code of GetLastError.
std::string systemError(const std::string& what, unsigned long code);
