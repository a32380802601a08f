// Starting and stopping the sync engine of the active account.
//
// Until the engine proper lands, the engine thread only waits for its stop signal: start and
// stop, SESSION and the handle in AppState behave as the rest of the program relies on, with
// empty activity lists.
#pragma once

#include "desktop/core/app/app.h"

namespace vt::sync {

// Starts the engine of the active account when it has a stored key; does nothing when the
// settings cannot be read, the key store fails, there is no key, or an engine already runs.
// Fills SESSION with the account's server and key when it starts an engine.
void sync_start(core::App& app);

// Stops the running engine and waits for its thread (blocking: asynchronous callers run it
// on the blocking pool). With `unregister` it also removes that account's sync root and
// empties SESSION. Without a running engine it does nothing at all.
enum class Unregister { No, Yes };
void sync_stop(core::App& app, Unregister unregister);

// A copy of the running engine's activities; empty when no engine runs.
std::vector<Activity> running_activities(core::App& app);

}  // namespace vt::sync
