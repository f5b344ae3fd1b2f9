// An owned kernel handle (file, pipe, process, event, job), closed with the
// object. Both of the API's "no handle" values, nullptr and
// INVALID_HANDLE_VALUE, read as empty. Shared by the Windows platform files.
#pragma once

#include <windows.h>

#include <cstddef>
#include <limits>
#include <string>

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) { reset(h); }
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  void reset(HANDLE h = nullptr) {
    close();
    m_h = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  // Closes now; false when CloseHandle fails, which for a file written
  // through the handle can be the first sign of a failed write.
  bool close() {
    if (m_h == nullptr) return true;
    const bool closed = CloseHandle(m_h) != 0;
    m_h = nullptr;
    return closed;
  }

 private:
  HANDLE m_h = nullptr;
};

// Reads from the handle's position to the end of the file, appending to
// `out`; stops early once `out` holds more than `limit` bytes. ERROR_SUCCESS,
// or ReadFile's error (still the thread's last error on return).
inline DWORD readToEnd(HANDLE h, std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return GetLastError();
    if (got == 0) return ERROR_SUCCESS;
    out.append(buffer, got);
    if (out.size() > limit) return ERROR_SUCCESS;
  }
}
