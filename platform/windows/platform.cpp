// Windows platform basics. Settings come from the build alone: the program runs
// elevated, so nothing in the environment may redirect where it fetches from.
#include "app/platform.hpp"

void platformInit() {}

std::optional<std::string> settingOverride(const char*) { return std::nullopt; }
