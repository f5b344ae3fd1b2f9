// An owned kernel handle (file, pipe, process, event, job), closed with the
// object. Both of the API's "no handle" values, nullptr and
// INVALID_HANDLE_VALUE, read as empty. Shared by the Windows platform files.
#pragma once

#include <windows.h>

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
