// The short threads of the local change handling (the delete guard, the folder cleanups, the
// placeholder re-marks after a rename) and the clock and sleeper their waits use. Tests put a
// fake clock and sleeper in and wait until every such thread has ended before they tear down.
#pragma once

#include <chrono>
#include <functional>

#include "base/clock.h"

namespace vt::sync {

const Clock& local_clock();
Sleeper& local_sleeper();
// Null puts the system's back.
void set_local_time(const Clock* clock, Sleeper* sleeper);

// Runs `body` on a detached thread that is counted while it runs; false when no thread could be
// started (nothing runs then).
bool start_local_thread(std::function<void()> body);
// Waits (up to `limit`) until no counted thread runs; false when some still run.
bool wait_local_threads(std::chrono::milliseconds limit);
// Whether someone waits in wait_local_threads now (tests see the program's end waiting).
bool local_threads_awaited();

}  // namespace vt::sync
