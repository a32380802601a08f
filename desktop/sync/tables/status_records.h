// The records the pages, the tray and the update worker read about the sync: running
// operations, recent uploads, quota alerts, and the status record that puts them together.
// Member order is the order of their JSON keys.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/log/log.h"

namespace vt::sync {

// One running operation ("connect", "check", "upload", "update", "download", "rename", "delete").
struct Activity {
  std::uint64_t id = 0;
  std::string kind;
  std::string name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0 when the operation has no measure
  bool operator==(const Activity&) const = default;
};

// One recent upload; one entry per link.
struct RecentEntry {
  std::string time;  // local "%H:%M:%S"
  std::string name;  // the file's path relative to the sync folder
  std::string url;
  std::uint64_t size = 0;
  bool updated = false;  // the upload replaced a file already on the service
  bool operator==(const RecentEntry&) const = default;
};

// One limit of the account that is 80 % used or more.
struct QuotaAlert {
  std::string kind;  // "bytes", "files", "month_bytes", "month_files"
  std::uint32_t percent = 0;
  bool blocked = false;
  bool operator==(const QuotaAlert&) const = default;
};

// The status record of the sync. The engine thread writes state, files, folder, error,
// last_sync, uploading, uploaded and problems into its own copy (EngineStatus); the snapshot
// fills the rest from the process-wide tables.
struct SyncSnapshot {
  std::string state = "starting";  // "starting", "syncing", "idle", "paused", "error"
  std::uint64_t files = 0;
  std::string folder;
  std::optional<std::string> error;
  std::optional<std::string> last_sync;
  std::uint32_t downloading = 0;
  std::optional<std::string> uploading;
  std::uint64_t uploaded = 0;
  bool paused = false;
  std::optional<std::string> auto_pause;
  std::vector<std::string> problems;
  std::vector<Activity> activities;
  std::vector<core::LogEntry> log;
  std::vector<RecentEntry> recent;
  std::uint64_t held = 0;
  std::vector<std::string> held_sample;
  std::uint64_t conflicts = 0;
  std::vector<QuotaAlert> quota;
  bool operator==(const SyncSnapshot&) const = default;
};

// The engine's own status record, shared between the engine thread and the readers. Its lock is
// taken inside the engine slot of AppState and never held while another lock is taken.
struct EngineStatus {
  mutable std::mutex mutex;
  SyncSnapshot record;

  SyncSnapshot copy() const {
    std::lock_guard lock(mutex);
    return record;
  }
};

// Replaces the state and the error detail together.
void set_engine_state(EngineStatus& status, std::string state, std::optional<std::string> error);

}  // namespace vt::sync
