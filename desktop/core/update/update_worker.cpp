/*
 * Runs the periodic update check and install, and turns the shared update state into the record
 * and JSON that pages read. The loop reaches the updater and the engine only through the services
 * it is given, and learns of a found update from app.state.update, which is read under
 * update_mutex. Status readers copy from that same state under the same lock.
 */
#include "desktop/core/update/update_worker.h"

#include "base/build_settings.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/shell/update/updates.h"
#include "desktop/sync/engine/engine.h"

namespace vt::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void update_worker_loop(App& app, const UpdateWorkerServices& services, const StopSignal* stop) {
  if (!app.sleeper->sleep_for(kUpdateFirstWait, stop)) return;
  for (;;) {
    auto settings = load_settings(app.folders);
    // Settings that cannot be loaded count as consent; only a readable file with auto_update off
    // skips the check.
    bool wanted = !settings || settings->auto_update;
    // A failed check skips the install even when an earlier check left an update on offer.
    if (wanted && services.check()) {
      bool available = false;
      {
        // The lock covers just this read, so it is not held through the pauses and the install
        // below.
        std::lock_guard lock(app.state.update_mutex);
        available = app.state.update.available.has_value();
      }
      if (available) {
        // The engine is tested before each pause, so an idle one costs no wait. After 120 pauses
        // of 30 s, one hour, the install goes ahead even if the engine is still busy.
        for (int pauses = 0; pauses < kUpdateMostBusyPauses && services.engine_busy(); ++pauses) {
          if (!app.sleeper->sleep_for(kUpdateBusyPause, stop)) return;
        }
        (void)services.install();
      }
    }
    if (!app.sleeper->sleep_for(kUpdateCycleWait, stop)) return;
  }
}

void update_worker_thread(App& app) {
  // The initialisers are matched by position: check, install, engine_busy.
  UpdateWorkerServices services{
      [&app] { return shell::update_check(app); },
      [&app] { return shell::update_install(app); },
      [&app] { return !sync::running_activities(app).empty(); },
  };
  update_worker_loop(app, services);
}

std::optional<std::string> update_date_text(const std::string& published) {
  // YYYY-MM-DD at the start; the time and offset after it are not converted.
  if (published.size() < 10 || published[4] != '-' || published[7] != '-') return std::nullopt;
  for (int at : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(published[static_cast<std::size_t>(at)])) return std::nullopt;
  }
  // "2026-03-05T10:00:00+03:00" gives "05" + "03" + "2026", that is "05.03.2026".
  return published.substr(8, 2) + "." + published.substr(5, 2) + "." + published.substr(0, 4);
}

UpdateStatus read_update_status(App& app) {
  UpdateStatus status;
  status.current = std::string(build::kVersion);
  // One lock spans all the reads, so progress, offer and error belong to the same moment.
  std::lock_guard lock(app.state.update_mutex);
  const UpdateState& state = app.state.update;
  if (state.available) {
    status.available = state.available->version;
    // Blank notes become absent; others are passed on with their outer spaces intact.
    if (state.available->notes && !only_white_space(*state.available->notes)) status.notes = state.available->notes;
    if (state.available->date) status.date = update_date_text(*state.available->date);
  }
  status.installing = state.installing;
  status.done = state.done;
  status.total = state.total;
  status.checked = state.checked;
  status.error = state.error;
  return status;
}

nlohmann::ordered_json update_status_json(const UpdateStatus& status) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of keys in
  // the output.
  nlohmann::ordered_json json;
  json["current"] = status.current;
  json["available"] = or_null(status.available);
  json["notes"] = or_null(status.notes);
  json["date"] = or_null(status.date);
  json["installing"] = status.installing;
  json["done"] = status.done;
  json["total"] = status.total;
  json["checked"] = or_null(status.checked);
  json["error"] = or_null(status.error);
  return json;
}

}  // namespace vt::core
