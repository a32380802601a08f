// The user's pause, the request to poll the service now, clearing the activity log, and the
// status record of the running engine that the overview page polls.
#pragma once

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// Saves `paused`, then swaps PAUSED; only a change is logged, and a resume also raises WAKE.
// The tray is refreshed after every successful save. Also the tray's "pause" action.
Status apply_paused(core::App& app, const PageServices& services, bool paused);

// Raises WAKE: the engine polls the change feed at its next tick.
void sync_now();

// The running engine's status record, or null while no engine runs.
Result<nlohmann::ordered_json> sync_status(core::App& app, const PageServices& services);

}  // namespace vt::commands
