// Target parsing, path cleaning and the redirect's Location: a cleaned path is
// clean (rooted, no empty, "." or ".." element), cleaning it again changes
// nothing, and the Location the router sends for it parses back to it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/router.hpp"

static void check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string path = input;
  if (auto target = parseTarget(input)) path = target->path;

  std::string clean = cleanPath(path);
  check(!clean.empty() && clean[0] == '/');
  check(clean.find("//") == std::string::npos);
  std::string wrapped = clean + (clean.back() == '/' ? "" : "/");
  check(wrapped.find("/./") == std::string::npos && wrapped.find("/../") == std::string::npos);
  check(cleanPath(clean) == clean);

  auto back = parseTarget(escapePath(clean));
  check(back && back->path == clean && back->rawQuery.empty());
  return 0;
}
