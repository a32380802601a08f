/*
 * Answers a status request in three steps: sync_status finds the running engine under the engine
 * lock, sync_snapshot merges its record with the process-wide tables, and snapshot_json turns the
 * result into JSON. Strings pass through the UTF-8 repair on the way, while numbers and flags go
 * in as they are.
 */
#include "desktop/sync/engine/snapshot.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "desktop/core/settings/utf8.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/local_helpers.h"
#include "desktop/sync/tables/quota_state.h"

namespace vt::sync {
namespace {

// Texts reach the record from file names and the service; the JSON writer refuses what is not
// UTF-8, so each goes in repaired.
std::string text(const std::string& value) { return core::valid_utf8(value); }

// An absent value becomes null, so the key itself is present either way.
nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(text(*value)) : nlohmann::ordered_json(nullptr);
}

// Starts as an array, so an empty list is written as [] and not as null.
nlohmann::ordered_json texts(const std::vector<std::string>& values) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& value : values) list.push_back(text(value));
  return list;
}

// Told once per process: the status is asked for every second.
std::once_flag CONFLICTS_MISSING_TOLD;

// The part prunes as it counts, so asking for the status can also shorten the conflict list.
// Without the part the count is 0.
std::uint64_t conflicts_count(const EngineParts& parts) {
  if (parts.prune_and_count_conflicts) return parts.prune_and_count_conflicts();
  std::call_once(CONFLICTS_MISSING_TOLD, [] { log_missing_part("список конфликтов"); });
  return 0;
}

}  // namespace

// The engine's own record is copied first, then the shared fields are overwritten. Each table is
// read separately, so the fields need not stem from the same instant.
SyncSnapshot sync_snapshot(const EngineStatus& status) {
  SyncSnapshot snapshot = status.copy();
  snapshot.activities = activities();
  // Counted from the copy just taken, so the number agrees with the list sent beside it: two
  // downloads and one upload give 2.
  snapshot.downloading = static_cast<std::uint32_t>(std::count_if(
      snapshot.activities.begin(), snapshot.activities.end(), [](const Activity& a) { return a.kind == "download"; }));
  snapshot.paused = PAUSED.load();
  snapshot.auto_pause = AUTO_PAUSE_REASON.get();
  snapshot.log = core::log_entries();
  snapshot.recent = recent_uploads();
  HeldSummary held = held_deletes_summary();
  snapshot.held = held.files;
  snapshot.held_sample = std::move(held.sample);
  snapshot.conflicts = conflicts_count(engine_parts());
  snapshot.quota = quota_alerts();
  return snapshot;
}

nlohmann::ordered_json snapshot_json(const SyncSnapshot& s) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["state"] = text(s.state);
  json["files"] = s.files;
  json["folder"] = text(s.folder);
  json["error"] = optional_text(s.error);
  json["last_sync"] = optional_text(s.last_sync);
  json["downloading"] = s.downloading;
  json["uploading"] = optional_text(s.uploading);
  json["uploaded"] = s.uploaded;
  json["paused"] = s.paused;
  json["auto_pause"] = optional_text(s.auto_pause);
  json["problems"] = texts(s.problems);
  // An ordered_json object stores its members in a vector, so adding a key can move them and leave
  // this reference dangling. Each list is therefore filled before the next key of the outer object
  // is added; keep that order.
  auto& activities_json = json["activities"] = nlohmann::ordered_json::array();
  for (const auto& a : s.activities) {
    nlohmann::ordered_json item;
    item["id"] = a.id;
    item["kind"] = text(a.kind);
    item["name"] = text(a.name);
    item["done"] = a.done;
    item["total"] = a.total;
    activities_json.push_back(std::move(item));
  }
  auto& log_json = json["log"] = nlohmann::ordered_json::array();
  for (const auto& entry : s.log) {
    nlohmann::ordered_json item;
    item["time"] = text(entry.time);
    item["level"] = text(entry.level);
    item["text"] = text(entry.text);
    log_json.push_back(std::move(item));
  }
  auto& recent_json = json["recent"] = nlohmann::ordered_json::array();
  for (const auto& r : s.recent) {
    nlohmann::ordered_json item;
    item["time"] = text(r.time);
    item["name"] = text(r.name);
    item["url"] = text(r.url);
    item["size"] = r.size;
    item["updated"] = r.updated;
    recent_json.push_back(std::move(item));
  }
  json["held"] = s.held;
  json["held_sample"] = texts(s.held_sample);
  json["conflicts"] = s.conflicts;
  auto& quota_json = json["quota"] = nlohmann::ordered_json::array();
  for (const auto& q : s.quota) {
    nlohmann::ordered_json item;
    item["kind"] = text(q.kind);
    item["percent"] = q.percent;
    item["blocked"] = q.blocked;
    quota_json.push_back(std::move(item));
  }
  return json;
}

// The lock is held until the JSON is built, so a stop cannot take the handle away meanwhile. JSON
// null means no engine is in the slot; one that ended with an error still reports its state.
nlohmann::ordered_json sync_status(core::App& app) {
  std::lock_guard slot(app.state.sync_mutex);
  if (!app.state.sync) return nullptr;
  return snapshot_json(sync_snapshot(*app.state.sync->engine_status));
}

}  // namespace vt::sync
