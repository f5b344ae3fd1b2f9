// What the program's threads share: made by `main` before the server starts
// serving, handed to the server and through it to every request, and alive
// until the process ends. Today that is what the actions reach (the window,
// the status record, the one-run flag); the composition adds nothing of its
// own yet.
#pragma once

#include "actions/actions.hpp"

struct AppContext : ActionContext {};
