// Writing batch-file command lines that cmd.exe passes on literally; the rules
// are described in installer/cmd_escape.hpp. Pure, so every platform tests it.
#include "installer/cmd_escape.hpp"

#include <cstddef>

#include "base/text.hpp"

namespace {

// Stops %NAME% expansion; see the header.
constexpr std::string_view kPercent = "%%cd:~,%";

bool bareSafe(unsigned char c) {
  if (c >= 0x80) return true;  // part of a UTF-8 sequence: no metacharacter of cmd
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("#$*+-./:?@\\_~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool needsQuotes(std::string_view arg) {
  if (arg.empty() || arg.back() == '\\') return true;
  for (char c : arg)
    if (!bareSafe(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace

std::optional<std::string> cmdQuoteArgument(std::string_view arg) {
  if (arg.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return std::nullopt;
  if (!needsQuotes(arg)) return std::string(arg);

  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2, '\\');
      out += "\"\"";
    } else {
      out.append(backslashes, '\\');
      if (c == '%')
        out += kPercent;
      else
        out += c;
    }
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');  // our closing quote follows them
  out += '"';
  return out;
}

std::optional<std::string> batchCommandLine(const std::string& script, const std::vector<std::string>& args) {
  if (script.empty() || script.find_first_of(std::string_view("\"\r\n\0", 4)) != std::string::npos) return std::nullopt;
  std::string line = "cmd.exe /d /e:on /v:off /s /c \"\"";
  for (char c : script) {
    if (c == '%')
      line += kPercent;
    else
      line += c;
  }
  line += '"';
  for (const auto& arg : args) {
    auto quoted = cmdQuoteArgument(arg);
    if (!quoted) return std::nullopt;
    line += ' ';
    line += *quoted;
  }
  line += '"';
  return line;
}

bool isBatchFile(std::string_view path) {
  if (path.size() < 4) return false;
  const std::string ext = lowerAscii(path.substr(path.size() - 4));
  return ext == ".bat" || ext == ".cmd";
}
