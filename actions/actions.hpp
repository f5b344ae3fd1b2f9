// The actions: every POST reaches `ajaxRequests`, which picks the action by the
// request's path (without its leading slash, compared exactly) and writes the
// reply. Every reply is typed "application/json", whatever the key.
#pragma once

#include <atomic>
#include <string>

#include "base/http.hpp"

class StatusRecord;
class WindowHost;

// What the actions reach of the running program. The program's own context
// (app/context.hpp) is one; nothing in it changes after it is made except
// through its own synchronisation (the host's queue, the record's lock, the
// atomic flag).
struct ActionContext {
  // The one window. Functions dispatched to it before its loop runs wait in
  // its queue and run once it does.
  WindowHost& webView;
  // The status record of the process's one run (an installation or a removal).
  StatusRecord& statusRecord;
  // Set by the first "install" or "remove": one run per process.
  std::atomic<bool> runStarted{false};
};

// Every action first asks fromOwnPage: a request that fails it is answered
// 403 with an empty body and nothing runs.
void ajaxRequests(ResponseWriter& w, const Request& r, ActionContext& context);

// Whether `r` comes from a page of this server: it carries
// "X-Requested-With: XMLHttpRequest" (the header a script of the page's own
// origin sends, and no form or image of another site can), and an Origin
// header, when it has one, names this server ("http://" and its Host).
bool fromOwnPage(const Request& r);

// The service's sign-up page, opened in the default browser by "complete-reg".
std::string signUpUrl();
