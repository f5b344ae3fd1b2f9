#include "actions/installation_info.hpp"

#include "base/text.hpp"

namespace {

// A JSON string. Written by hand rather than through the JSON library because
// the form is fixed byte for byte (HTML characters and the two JavaScript line
// separators escaped, invalid bytes as \ufffd), which no library setting gives.
void appendJsonString(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = utf8Length(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

std::string toJson(const InstallationInfo& info) {
  std::string out = "{\"log\":";
  if (info.Log.empty()) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < info.Log.size(); ++i) {
      if (i) out += ',';
      appendJsonString(out, info.Log[i]);
    }
    out += ']';
  }
  out += ",\"error\":";
  appendJsonString(out, info.Error);
  if (!info.Failed.empty()) {
    out += ",\"failed\":[";
    for (std::size_t i = 0; i < info.Failed.size(); ++i) {
      if (i) out += ',';
      appendJsonString(out, info.Failed[i]);
    }
    out += ']';
  }
  out += ",\"finish\":";
  out += info.Finish ? "true" : "false";
  out += '}';
  return out;
}
