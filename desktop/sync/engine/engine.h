// Starting and stopping the sync engine of the active account. At most one engine runs in the
// process; its handle lives in AppState, whose engine lock comes first in the lock order.
#pragma once

#include <vector>

#include "desktop/core/app/app.h"
#include "desktop/sync/tables/status_records.h"

namespace vt::sync {

// Applies the engine-related settings (exclusion patterns, hidden domains, metadata removal,
// direct uploads, speed limits, delete guard, free-after days) and, when no engine runs yet,
// publishes the account's SESSION and PAUSED and starts the engine thread. Does nothing at all
// when the settings cannot be read, the key store fails or the active account has no key.
// Never reports a failure.
void sync_start(core::App& app);

// Stops the running engine and waits for its thread (blocking: asynchronous callers run it on
// the blocking pool), then forgets the per-account state in memory. With `unregister` it also
// removes the sync root that engine registered and clears SESSION; SESSION is cleared then even
// when no engine runs, so no later request goes out with a key that was just given up.
enum class Unregister { No, Yes };
void sync_stop(core::App& app, Unregister unregister);

// The running operations while an engine runs; empty when none runs.
std::vector<Activity> running_activities(core::App& app);

}  // namespace vt::sync
