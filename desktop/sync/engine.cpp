/*
 * Starts and stops one engine thread per program state, with the handle in the state marking that
 * an engine runs. The state's mutex guards that handle, while settings, keys and the final join
 * are handled outside it.
 */
#include "desktop/sync/engine.h"

#include "desktop/core/settings/settings.h"
#include "desktop/sync/session.h"

namespace vt::sync {
namespace {

constexpr auto kTick = std::chrono::seconds(1);

void engine_main(std::shared_ptr<StopSignal> stop) {
  while (stop->wait_for(kTick)) {
  }
}

}  // namespace

void sync_start(core::App& app) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return;
  auto key = app.keys.api_key_for(settings->active);
  if (!key || !key->has_value()) return;

  std::lock_guard lock(app.state.sync_mutex);
  // Checked under the lock, so of two simultaneous starts only one creates a thread.
  if (app.state.sync) return;
  // Set before the thread exists, so the engine never runs without its session.
  set_session(Session{settings->server, **key});
  SyncEngineHandle handle;
  handle.account_id = settings->active;
  handle.thread = std::thread(engine_main, handle.stop);
  app.state.sync = std::move(handle);
}

void sync_stop(core::App& app, Unregister unregister) {
  std::optional<SyncEngineHandle> handle;
  {
    std::lock_guard lock(app.state.sync_mutex);
    if (!app.state.sync) return;
    handle = std::move(app.state.sync);
    // Moving from an optional leaves it engaged; without the reset a stopped engine would still
    // count as running.
    app.state.sync.reset();
  }
  // Joined outside the lock so readers of the engine state are never held up by the stop.
  handle->stop->request_stop();
  if (handle->thread.joinable()) handle->thread.join();
  if (unregister == Unregister::Yes) {
    if (app.unregister_sync_root) app.unregister_sync_root(handle->account_id);
    clear_session();
  }
}

std::vector<Activity> running_activities(core::App& app) {
  std::lock_guard lock(app.state.sync_mutex);
  if (!app.state.sync) return {};
  // Taken inside the state lock, which keeps a concurrent stop from moving the handle away during
  // the copy.
  std::lock_guard status_lock(app.state.sync->status->mutex);
  return app.state.sync->status->activities;
}

}  // namespace vt::sync
