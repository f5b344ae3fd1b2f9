// PATH and PATHEXT resolution: whatever it finds is a file that exists, lies
// in a folder of PATH (or is the name itself when that holds a path), and
// ends with the name; and when a folder holds the name with an extension of
// PATHEXT, something is found.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "installer/command_line.hpp"

static std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto cut = s.find(sep, start);
    out.push_back(s.substr(start, cut - start));
    if (cut == std::string::npos) return out;
    start = cut + 1;
  }
}

static std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // name NUL path NUL pathext NUL existing-file NUL existing-file ...
  auto parts = split(std::string(reinterpret_cast<const char*>(data), size), '\0');
  if (parts.size() < 3) return 0;
  const std::string& name = parts[0];
  const std::string& path = parts[1];
  const std::string& pathext = parts[2];
  std::set<std::string> files(parts.begin() + 3, parts.end());
  auto isFile = [&](const std::string& p) { return files.count(p) != 0; };

  auto found = resolveWindowsProgram(name, path, pathext, isFile);
  bool hasPath = name.find_first_of(":\\/") != std::string::npos;
  if (name.empty() && found) std::abort();

  std::vector<std::string> folders;
  for (auto folder : split(path, ';')) {
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty())
      folders.push_back(folder + ((folder.back() == '\\' || folder.back() == '/') ? "" : "\\") + name);
  }
  if (!hasPath && !name.empty()) {
    std::vector<std::string> extensions;
    for (auto& e : split(lower(pathext), ';'))
      if (!e.empty()) extensions.push_back(e);
    // The built-in list stands in only for an unset PATHEXT; one that lists
    // nothing ("; ;") means no extensions.
    if (pathext.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
    for (auto& base : folders)
      for (auto& ext : extensions)
        if (isFile(base + ext) && !found) std::abort();
  }
  if (!found) return 0;
  if (hasPath) {
    if (*found != name) std::abort();
    return 0;
  }
  if (!isFile(*found)) std::abort();
  // The found file is "<folder>\<name>[ext]" for a folder of PATH.
  bool inPath = false;
  for (auto& base : folders)
    if (found->rfind(base, 0) == 0) inPath = true;
  if (!inPath) std::abort();
  return 0;
}
