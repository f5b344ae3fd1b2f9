// The actions: every POST reaches `ajaxRequests`, which picks the action by the
// request's path (without its leading slash, compared exactly) and writes the
// reply. Every reply is typed "application/json", whatever the key.
#pragma once

#include "app/http.hpp"

struct AppContext;

#include <string>

void ajaxRequests(ResponseWriter& w, const Request& r, AppContext& context);

// The service's sign-up page, opened in the default browser by "complete-reg".
std::string signUpUrl();
