// The status record of the sync as the pages, the tray and the update worker read it: a copy of
// the engine's own status with the process-wide lists filled in, and its JSON form.
#pragma once

#include <nlohmann/json.hpp>

#include "desktop/core/app/app.h"
#include "desktop/sync/tables/status_records.h"

namespace vt::sync {

// Takes the locks one after another (status, activities, automatic pause, log, recent, held
// deletions, conflicts, quota), never two together. Prunes the conflicts whose copy is gone.
SyncSnapshot sync_snapshot(const EngineStatus& status);

// The record as one JSON object, members in the record's order.
nlohmann::ordered_json snapshot_json(const SyncSnapshot& snapshot);

// What the status command answers: the snapshot of the running engine, taken while the engine
// slot is held, or null when no engine runs.
nlohmann::ordered_json sync_status(core::App& app);

}  // namespace vt::sync
