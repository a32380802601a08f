// The handle of a running sync engine as AppState holds it: the engine thread, its stop flag,
// the status it shares with readers and the slot where it leaves the id of the sync root it
// registered. The three shared pieces live until both the handle and the thread let go of them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/stop_signal.h"
#include "desktop/sync/tables/status_records.h"

namespace vt::sync {

// The id of the sync root that the engine registered; an unregistering stop removes exactly
// that root.
struct SyncRootSlot {
  std::mutex mutex;
  std::optional<std::string> id;

  void set(std::string value) {
    std::lock_guard lock(mutex);
    id = std::move(value);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(id, std::nullopt);
  }
};

struct SyncEngineHandle {
  std::shared_ptr<StopSignal> stop_flag = std::make_shared<StopSignal>();
  std::shared_ptr<EngineStatus> engine_status = std::make_shared<EngineStatus>();
  std::shared_ptr<SyncRootSlot> sync_root_id = std::make_shared<SyncRootSlot>();
  std::thread thread;
  std::string account_id;  // whose engine this is

  SyncEngineHandle() = default;
  SyncEngineHandle(SyncEngineHandle&&) = default;
  SyncEngineHandle& operator=(SyncEngineHandle&&) = default;
  // A handle dropped without sync_stop (the program's end) still ends its thread.
  ~SyncEngineHandle() {
    if (thread.joinable()) {
      stop_flag->request_stop();
      thread.join();
    }
  }
};

}  // namespace vt::sync
