// The link reply's decoding: never throws, and a key it gives is the text of a
// member of the reply whose name is RandomKey in some letter case.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "actions/registration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  std::string key = randomKeyOf(body);
  if (key.empty()) return 0;
  auto doc = nlohmann::ordered_json::parse(body, nullptr, false);
  if (!doc.is_object()) std::abort();
  bool found = false;
  for (auto& [name, value] : doc.items()) {
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "randomkey" && value.is_string() && value.get<std::string>() == key) found = true;
  }
  if (!found) std::abort();
  return 0;
}
