// The client's orderly end, for every way of asking it to end: the engine stopped (which takes
// the sync folder's mount down and puts the files back in the folder), then the main loop ended
// so that the process exits with 0. Settings need nothing more: every change is written to the
// disk as it is made.
#pragma once

#include <functional>

#include "desktop/core/app/app.h"

namespace vt::core {

// Starts the end once; a second call while it runs does nothing. The engine's stop waits for
// its thread, so it runs on the blocking pool and never on the main thread; `end_loop` (any
// thread) follows once the stop is over.
void quit_client(App& app, std::function<void()> end_loop);

// SIGTERM and SIGINT (a session's logout, a service manager, Ctrl-C in a terminal) call `quit`
// on the main loop's context, the first time only: later signals are taken and ignored, so an
// end in progress is never cut short halfway through putting the files back.
void quit_on_signals(std::function<void()> quit);

}  // namespace vt::core
