// The status record's JSON form: always parses back, with the same number of
// lines, each equal to its line wherever the line was valid UTF-8, and never
// carries a raw "<", ">", "&" or line/paragraph separator.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "actions/installation_info.hpp"
#include "base/text.hpp"

static bool validUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  InstallationInfo info;
  std::size_t start = 0;
  for (;;) {
    auto nl = input.find('\n', start);
    info.Log.push_back(input.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  info.Error = info.Log.front();
  info.Finish = size % 2 == 1;

  std::string json = toJson(info);
  if (json.find_first_of("<>&") != std::string::npos) std::abort();
  if (json.find("\xe2\x80\xa8") != std::string::npos || json.find("\xe2\x80\xa9") != std::string::npos) std::abort();
  if (!validUtf8(json)) std::abort();
  auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || parsed.size() != 3) std::abort();
  if (parsed["log"].size() != info.Log.size() || parsed["finish"] != info.Finish) std::abort();
  for (std::size_t i = 0; i < info.Log.size(); ++i)
    if (validUtf8(info.Log[i]) && parsed["log"][i] != info.Log[i]) std::abort();
  if (validUtf8(info.Error) && parsed["error"] != info.Error) std::abort();
  return 0;
}
