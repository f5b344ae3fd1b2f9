// A scope that changes the calling thread's token and gives back, when it
// ends, the token the thread had when it began: the impersonation token of an
// enclosing scope (ActingAs's user, or the privileged copy of
// ThreadPrivileges), or none. RevertToSelf alone would end an enclosing
// impersonation early and leave what follows it running with the program's
// own rights. Shared by the Windows platform files.
#pragma once

#include <windows.h>

#include <cstdlib>

#include "platform/windows/handle.hpp"

class ThreadTokenScope {
 public:
  // Keeps the thread's token, if it has one. Opened as the process
  // (OpenAsSelf TRUE): the identity the thread impersonates may have no right
  // to open its own token, and the check must not depend on it.
  ThreadTokenScope() {
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &token)) {
      m_saved.reset(token);
      m_kept = true;
    } else {
      // No token: the thread runs as the process, and goes back to that.
      m_kept = GetLastError() == ERROR_NO_TOKEN;
    }
  }
  // The found token again (SetThreadToken), or none (RevertToSelf) when the
  // thread had none. A thread that cannot go back must not carry on with
  // another identity than the one its caller gave it.
  ~ThreadTokenScope() {
    if (!m_changed) return;
    const BOOL back = m_saved ? SetThreadToken(nullptr, m_saved.get()) : RevertToSelf();
    if (!back) std::abort();
  }
  ThreadTokenScope(const ThreadTokenScope&) = delete;
  ThreadTokenScope& operator=(const ThreadTokenScope&) = delete;

  // Whether the way back is known; the thread's token must not be changed
  // when it is not.
  bool kept() const { return m_kept; }

  // Tells the scope that the thread's token was changed (a call such as
  // ImpersonateSelf or ImpersonateLoggedOnUser succeeded), so that it is
  // given back at the end. `changedNow` is that call's result.
  bool changed(BOOL changedNow) {
    if (changedNow) m_changed = true;
    return changedNow != FALSE;
  }

 private:
  Handle m_saved;
  bool m_kept = false;
  bool m_changed = false;
};
