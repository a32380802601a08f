// The body of the engine thread: connect the account's sync folder, start the free-space
// worker, then tick until stopped, and disconnect the folder at the end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/clock.h"
#include "desktop/sync/tables/engine_handle.h"

namespace vt::sync {

struct EngineStart {
  std::string base;  // API base, exactly as the account stores it
  std::string key;
  std::string account_id;
  std::filesystem::path sync_folder;
  std::shared_ptr<StopSignal> stop_flag;
  std::shared_ptr<EngineStatus> engine_status;
  std::shared_ptr<SyncRootSlot> sync_root_id;
  const Clock* clock = &system_clock();
  Sleeper* sleeper = &system_sleeper();
};

// All outcomes go to the status, the activity log and notifications; nothing escapes it.
void sync_engine_run(EngineStart start);

}  // namespace vt::sync
