// Windows command-line rules: quoting for the Microsoft C runtime's parser,
// the matching split, and the PATH/PATHEXT search. Pure, so every platform
// tests them.
#include "installer/command_line.hpp"

#include <cstddef>

#include "base/text.hpp"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Newline and vertical tab are no separators for the runtime, but some other
// parsers treat them as such; enclosing them costs nothing.
bool needsQuotes(const std::string& arg) { return arg.empty() || arg.find_first_of(" \t\n\v") != std::string::npos; }

void appendQuoted(std::string& line, const std::string& arg) {
  const bool enclose = needsQuotes(arg);
  if (enclose) line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Every backslash before a quote must be escaped, and so must the quote.
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes only matter when our closing quote follows them.
  line.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) line += '"';
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// PATH entries may be written in quotes (folders with a ';' in their name
// have to be); the quotes are no part of the folder.
std::string unquoteFolder(std::string folder) {
  if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
  return folder;
}

}  // namespace

std::string windowsCommandLine(const std::string& name, const std::vector<std::string>& args) {
  std::string line;
  // The runtime reads the program name without escapes, up to the next blank
  // outside quotes, so plain enclosing is all a name can get.
  if (name.empty() || name.find_first_of(" \t") != std::string::npos)
    line += '"' + name + '"';
  else
    line += name;
  for (const auto& arg : args) {
    line += ' ';
    appendQuoted(line, arg);
  }
  return line;
}

std::vector<std::string> splitWindowsCommandLine(const std::string& commandLine) {
  std::vector<std::string> out;
  const std::size_t n = commandLine.size();
  std::size_t i = 0;
  if (n == 0) return out;

  // Program name: quotes toggle, nothing is escaped.
  {
    std::string name;
    bool inQuotes = false;
    for (; i < n; ++i) {
      char c = commandLine[i];
      if (c == '"') {
        inQuotes = !inQuotes;
        continue;
      }
      if (!inQuotes && isBlank(c)) break;
      name += c;
    }
    out.push_back(std::move(name));
  }

  for (;;) {
    while (i < n && isBlank(commandLine[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool inQuotes = false;
    while (i < n) {
      char c = commandLine[i];
      if (!inQuotes && isBlank(c)) break;
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && commandLine[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && commandLine[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
          // With an even count the quote is left for the next round, where it
          // opens or closes.
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes, "" stands for one literal quote (current runtimes).
        if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        inQuotes = !inQuotes;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

std::optional<std::string> resolveWindowsProgram(const std::string& name, const std::string& path,
                                                 const std::string& pathext,
                                                 const std::function<bool(const std::string&)>& isFile,
                                                 const std::function<bool(const std::string&)>& folderAllowed) {
  if (name.empty()) return std::nullopt;
  if (name.find_first_of(":\\/") != std::string::npos) return name;

  std::vector<std::string> extensions = splitList(pathext.empty() ? ".com;.exe;.bat;.cmd" : pathext);
  for (auto& ext : extensions) ext = lowerAscii(ext);
  // The name holds no separator here, so it is all file name.
  const bool hasExtension = name.find('.') != std::string::npos;

  for (const auto& entry : splitList(path)) {
    std::string folder = unquoteFolder(entry);
    if (folder.empty()) continue;
    const char last = folder.back();
    const std::string base = (last == '\\' || last == '/') ? folder + name : folder + '\\' + name;
    std::vector<std::string> candidates;
    if (hasExtension) candidates.push_back(base);
    for (const auto& ext : extensions) candidates.push_back(base + ext);
    for (const auto& candidate : candidates) {
      if (!isFile(candidate)) continue;
      if (folderAllowed && !folderAllowed(folder)) break;
      return candidate;
    }
  }
  return std::nullopt;
}
