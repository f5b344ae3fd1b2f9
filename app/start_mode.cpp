#include "app/start_mode.hpp"

namespace {

bool sameSwitch(std::string_view arg, std::string_view name) {
  if (arg.size() != name.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

bool isSwitch(std::string_view arg, std::string_view word) {
  if (arg.starts_with("--")) return sameSwitch(arg.substr(2), word);
  if (arg.starts_with("/")) return sameSwitch(arg.substr(1), word);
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
