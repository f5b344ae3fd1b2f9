#include "installer/paths.hpp"

#include <vector>

#include "installer/files.hpp"

namespace {

bool isSeparator(char c, char separator) { return c == separator || (separator == '\\' && c == '/'); }

// Length of a Windows volume prefix: "C:" or "\\host\share".
std::size_t volumeLength(std::string_view p, char separator) {
  if (separator != '\\') return 0;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  if (p.size() >= 5 && isSeparator(p[0], separator) && isSeparator(p[1], separator) && !isSeparator(p[2], separator) &&
      p[2] != '.') {
    std::size_t n = 3;
    while (n < p.size() && !isSeparator(p[n], separator)) ++n;
    if (n + 1 < p.size() && !isSeparator(p[n + 1], separator)) {
      ++n;
      while (n < p.size() && !isSeparator(p[n], separator)) ++n;
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string cleanFilePath(std::string_view path, char separator) {
  std::size_t volume = volumeLength(path, separator);
  std::string out(path.substr(0, volume));
  if (separator == '\\')
    for (char& c : out)
      if (c == '/') c = '\\';
  std::string_view rest = path.substr(volume);
  bool rooted = !rest.empty() && isSeparator(rest[0], separator);

  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i], separator)) ++i;
    std::size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j], separator)) ++j;
    std::string_view elem = rest.substr(i, j - i);
    if (elem.empty() || elem == ".") {
    } else if (elem == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(elem);
    } else {
      parts.push_back(elem);
    }
    i = j;
  }
  if (rooted) out += separator;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += separator;
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');  // not out = ".": GCC 12 sees a false overlap in that (-Wrestrict)
  return out;
}

std::string joinPathWith(char separator, std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (auto e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) {
      char last = joined.back();
      if (isSeparator(last, separator)) {
        // Never let two elements make a "\\host" share prefix between them.
        while (!e.empty() && isSeparator(e.front(), separator)) e.remove_prefix(1);
      } else if (!(separator == '\\' && last == ':')) {
        // "C:" + "x" stays "C:x", relative to that drive's current folder.
        joined += separator;
      }
    }
    joined.append(e);
  }
  if (joined.empty()) return {};
  return cleanFilePath(joined, separator);
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  return joinPathWith(kPathSeparator, elements);
}

namespace {

std::size_t lastSeparator(char separator, std::string_view path) {
  return path.find_last_of(separator == '\\' ? "\\/" : "/");
}

}  // namespace

std::string baseNameWith(char separator, std::string_view path) {
  const auto cut = lastSeparator(separator, path);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string baseName(std::string_view path) { return baseNameWith(kPathSeparator, path); }

std::string parentPathWith(char separator, std::string_view path) {
  const auto cut = lastSeparator(separator, path);
  if (cut == std::string_view::npos) return ".";
  // The root keeps its separator: "C:" alone would be that drive's current
  // folder, and "" no folder at all.
  const std::size_t volume = volumeLength(path, separator);
  if (cut == 0 || (volume == 2 && cut == 2)) return std::string(path.substr(0, cut + 1));
  return std::string(path.substr(0, cut));
}

std::string parentPath(std::string_view path) { return parentPathWith(kPathSeparator, path); }
