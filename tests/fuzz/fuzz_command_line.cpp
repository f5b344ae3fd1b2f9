// Windows command-line quoting: splitting the line the runner builds, by the
// C runtime's rules, gives back the name and every argument unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes, which no argument can hold.
  std::vector<std::string> args;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  for (;;) {
    auto cut = input.find('\0', start);
    args.push_back(input.substr(start, cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  const std::string name = "C:\\Program Files\\Java\\bin\\keytool.exe";
  std::vector<std::string> expected{name};
  expected.insert(expected.end(), args.begin(), args.end());
  if (splitWindowsCommandLine(windowsCommandLine(name, args)) != expected) std::abort();
  return 0;
}
