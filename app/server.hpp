// The local HTTP server: a listener on the IPv4 loopback address with a port
// that the system picks, each accepted connection served on a thread of its
// own (a request may wait on a slow command, so no fixed pool), keep-alive and
// no time-outs. Only requests addressed to the listener itself are served: any
// other Host header gets 403, which keeps pages of other sites from reaching
// the program through a name that resolves to the loopback address. Before
// that, only a client whose end of the connection belongs to us (this
// process on Windows, the program's user on the Linux stand-in; see
// base/peer.hpp) is served at all: every request of any other process, of
// any account or session, gets 403 and its connection is closed.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"

struct AppContext;

struct Listener;

struct ListenerDeleter {
  void operator()(Listener* l) const;
};
using ListenerPtr = std::unique_ptr<Listener, ListenerDeleter>;

// Opens the listener on "127.0.0.1:0".
Result<ListenerPtr> openListener();

// "127.0.0.1:PORT", the listener's actual address.
std::string listenerAddress(const Listener& l);

// Serves the listener, each request with `context`, until accepting fails for a reason that is not
// temporary, and gives that failure's text.
std::string serve(Listener& l, AppContext& context);

// The background task of `main`: serves, and when serving fails, writes the
// dated error to standard error and ends the process with status 1.
void serverTask(ListenerPtr l, AppContext& context);

// Called by `main` before it ends: the listener closing with the process is
// then no serving failure.
void serverStopping();
