#include "platform/windows/sid.hpp"

#include <sddl.h>

#include <vector>

#include "platform/windows/text.hpp"

std::optional<std::string> sidString(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return std::nullopt;
  std::string out = toUtf8(text);
  LocalFree(text);
  return out;
}

std::string processUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::string out;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    out = sidString(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid).value_or("");
  CloseHandle(token);
  return out;
}
