#include "desktop/sync/engine/engine.h"

#include <system_error>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine/engine_run.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/change_records.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"
#include "desktop/sync/tables/quota_state.h"
#include "desktop/upload/exclusions/exclusions.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::sync {
namespace {

// Steps 4 to 8 of a start: what a start re-applies to a running engine as well. Gives false
// when the speed schedule is not there to apply.
bool apply_engine_settings(const core::Settings& settings, const EngineParts& parts) {
  upload::apply_exclude_patterns(settings.exclude);
  upload::apply_hidden_domains(settings.hidden_domains);
  STRIP_META_ON.store(settings.strip_meta);
  service::upload_routing().set_direct_upload_on(settings.direct_upload);
  if (parts.apply_bandwidth_schedule) parts.apply_bandwidth_schedule(settings);
  DELETE_GUARD_LIMIT.store(settings.delete_guard);
  if (FREE_AFTER_DAYS.exchange(settings.free_after_days) != settings.free_after_days) FREE_SPACE_RUN_NOW.store(true);
  return static_cast<bool>(parts.apply_bandwidth_schedule);
}

}  // namespace

void sync_start(core::App& app) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return;
  const std::string account_id = core::active_account();
  auto key = app.keys.api_key_for(account_id);
  if (!key || !key->has_value()) return;
  const EngineParts parts = engine_parts();

  // The log and the language are never taken while the engine slot is held: what goes to the
  // log is noted under the lock and written after it.
  bool schedule_applied = true;
  std::optional<std::string> not_started;
  {
    std::lock_guard slot(app.state.sync_mutex);
    schedule_applied = apply_engine_settings(*settings, parts);
    if (!app.state.sync) {
      set_session(Session{settings->server, **key});
      PAUSED.store(settings->paused);

      SyncEngineHandle handle;
      handle.account_id = account_id;
      handle.engine_status->record.folder = settings->sync_folder;
      EngineStart start{settings->server, **key, account_id, settings->sync_folder, handle.stop_flag,
                        handle.engine_status, handle.sync_root_id, app.clock, app.sleeper};
      try {
        handle.thread = std::thread(sync_engine_run, std::move(start));
        app.state.sync = std::move(handle);
      } catch (const std::system_error& error) {
        // No thread, no engine: the slot stays empty so that a later start can try again.
        not_started = error.what();
      }
    }
  }
  if (!schedule_applied) log_missing_part("расписание скорости");
  if (not_started) core::log_line(core::LogLevel::Error, core::tr("Синхронизация не запущена: {error}", {{"error", *not_started}}));
}

void sync_stop(core::App& app, Unregister unregister) {
  std::optional<SyncEngineHandle> handle;
  {
    std::lock_guard slot(app.state.sync_mutex);
    handle.swap(app.state.sync);
  }
  if (!handle) {
    // Nothing runs, but the key being given up (sign-out, removal) must not be sent again.
    if (unregister == Unregister::Yes) clear_session();
    return;
  }
  // Waited for without the engine lock, so readers of the status are never held up by a stop.
  handle->stop_flag->request_stop();
  if (handle->thread.joinable()) handle->thread.join();

  const EngineParts parts = engine_parts();
  if (unregister == Unregister::Yes) {
    if (auto id = handle->sync_root_id->take(); id && parts.cloud_files)
      (void)parts.cloud_files->unregister_sync_root(*id);
    clear_session();
  }
  file_index_clear();
  identity_cache_clear();
  local_edits_clear();
  if (parts.forget_conflicts) parts.forget_conflicts();
  set_quota_state(std::nullopt);
  QUOTA_REFRESH.store(true, std::memory_order_release);
  clear_recent();
}

std::vector<Activity> running_activities(core::App& app) {
  std::lock_guard slot(app.state.sync_mutex);
  if (!app.state.sync) return {};
  return activities();
}

}  // namespace vt::sync
