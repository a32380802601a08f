/*
 * Carries the user's pause from the settings file to the flags shared with the engine, and reads
 * the engine's status back. The save comes first, so a failed one leaves the flag, the log and the
 * tray as they were.
 */
#include "desktop/commands/settings/pause_commands.h"

#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::commands {

Status apply_paused(core::App& app, const PageServices& services, bool paused) {
  auto saved = core::update_settings(app.folders, [paused](core::Settings& s) -> Status {
    s.paused = paused;
    return ok();
  });
  if (!saved) return saved.error();
  // The exchange swaps and reads the old value in one step, so of two simultaneous calls with the
  // same value at most one logs the change.
  const bool before = sync::PAUSED.exchange(paused);
  if (before != paused) {
    if (paused) {
      core::log_line(core::LogLevel::Info, tr("Синхронизация приостановлена"), *app.clock);
    } else {
      core::log_line(core::LogLevel::Info, tr("Синхронизация продолжена"), *app.clock);
      sync::WAKE.store(true, std::memory_order_release);
    }
  }
  if (services.tray_refresh) services.tray_refresh();
  return ok();
}

void sync_now() { sync::WAKE.store(true, std::memory_order_release); }

Result<nlohmann::ordered_json> sync_status(core::App& app, const PageServices& services) {
  // Held until the snapshot is made, because the callback works on a reference to the engine kept
  // in the shared state.
  std::lock_guard lock(app.state.sync_mutex);
  if (!app.state.sync) return nlohmann::ordered_json(nullptr);
  if (!services.engine.snapshot) return not_connected(tr("состояние синхронизации"));
  return services.engine.snapshot(*app.state.sync);
}

}  // namespace vt::commands
