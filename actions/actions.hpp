// The actions: every POST reaches `ajaxRequests`, which picks the action by the
// request's path (without its leading slash, compared exactly) and writes the
// reply. Every reply is typed "application/json", whatever the key.
#pragma once

#include "app/http.hpp"

void ajaxRequests(ResponseWriter& w, const Request& r);
