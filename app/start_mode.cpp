#include "app/start_mode.hpp"

#include "base/text.hpp"

namespace {

bool isSwitch(std::string_view arg, std::string_view word) {
  if (arg.starts_with("--")) return equalsIgnoringAsciiCase(arg.substr(2), word);
  if (arg.starts_with("/")) return equalsIgnoringAsciiCase(arg.substr(1), word);
  return false;
}

}  // namespace

StartMode startMode(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    if (isSwitch(arg, "uninstall")) return StartMode::remove;
    if (isSwitch(arg, "check")) return StartMode::check;
  }
  return StartMode::install;
}

std::string_view entryFragment(StartMode mode) {
  switch (mode) {
    case StartMode::remove: return "#remove";
    case StartMode::check: return "#check";
    case StartMode::install: break;
  }
  return "";
}
