// Text conversions between the program's UTF-8 and the UTF-16 of the Windows
// API, and readable texts for system error codes. Relies on kernel32 alone.
#include "platform/windows/text.hpp"

#include <windows.h>

#include <climits>

std::optional<std::wstring> toWide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.find('\0') != std::string_view::npos || utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int inLength = static_cast<int>(utf8.size());
  // Strict: a path with stray bytes must fail, not name a file with U+FFFD in it.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, out.data(), n) != n)
    return std::nullopt;
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int inLength = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), inLength, out.data(), n, nullptr, nullptr);
  return out;
}

std::string systemError(const std::string& what, unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (n > 0 && buffer != nullptr) message = toUtf8(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "system error";
  return what + ": " + message + " (code " + std::to_string(code) + ")";
}
