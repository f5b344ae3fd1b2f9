// Work that the caller waits for, on threads of their own (the platform's).
#pragma once

#include <functional>
#include <span>

// Runs the first of `tasks` on the calling thread and each of the others on a
// thread of its own, all started before the first runs, and returns when
// every one has ended. A task that no thread could be had for runs on the
// calling thread too, after the first. An exception that leaves a task ends the
// process, as with std::thread.
// Windows: threads of the C runtime (_beginthreadex), each waited for by its
// handle, not std::thread (see startDetachedThread in base/platform.hpp on
// MinGW's std::thread). POSIX: std::thread, joined.
void runOnThreads(std::span<const std::function<void()>> tasks);
