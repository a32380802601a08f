/*
 * Turns the sync's state into the line of text and the level shown in the notification area. With
 * a running engine, its snapshot is copied under the lock and judged by a fixed order of
 * conditions; without one, a stored key for the active account decides between two "off" texts.
 */
#include "desktop/shell/tray/tray_status.h"

#include <algorithm>
#include <optional>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine/snapshot.h"

namespace vt::shell {

using core::tr;

TrayStatus tray_status_of(const sync::SyncSnapshot& s) {
  auto count = [](auto n) { return std::to_string(n); };
  if (s.held != 0) return {tr("Ждёт подтверждения удаления на CDN: {count}", {{"count", count(s.held)}}), "warn"};
  if (s.state == "error") return {tr("Нет связи с сервером"), "error"};
  // Comes before the plain pause so that the reason is shown when both apply.
  if (s.auto_pause) return {tr("Синхронизация на паузе: {reason}", {{"reason", *s.auto_pause}}), "paused"};
  if (s.paused || s.state == "paused") return {tr("Синхронизация на паузе"), "paused"};
  if (s.state == "syncing") return {tr("Получаю список файлов…"), "busy"};
  if (s.state == "starting") return {tr("Подключаю папку к Проводнику…"), "busy"};
  // Only these two kinds send content; a list of upload, check and update counts as 2.
  const auto sending = std::count_if(s.activities.begin(), s.activities.end(),
                                     [](const sync::Activity& a) { return a.kind == "upload" || a.kind == "update"; });
  if (sending > 0) return {tr("Загружаю на CDN: {count}", {{"count", count(sending)}}), "busy"};
  if (s.downloading != 0) return {tr("Скачиваю: {count}", {{"count", count(s.downloading)}}), "busy"};
  if (!s.problems.empty()) {
    return {tr("Всё синхронизировано, кроме файлов: {count}", {{"count", count(s.problems.size())}}), "warn"};
  }
  return {tr("Всё синхронизировано"), "ok"};
}

TrayStatus tray_status(core::App& app) {
  std::optional<sync::SyncSnapshot> snapshot;
  {
    // Held only while the snapshot is taken; translation and the key lookup run without it.
    std::lock_guard lock(app.state.sync_mutex);
    if (app.state.sync && app.state.sync->engine_status) snapshot = sync::sync_snapshot(*app.state.sync->engine_status);
  }
  if (snapshot) return tray_status_of(*snapshot);
  auto key = app.keys.api_key_for(core::active_account());
  // The first test is for a failed read, the second for an absent key; both end as not signed in.
  if (key && *key) return {tr("Синхронизация не запущена"), "off"};
  return {tr("Не выполнен вход"), "off"};
}

bool read_paused_setting(core::App& app) {
  auto settings = core::load_settings(app.folders);
  return settings && settings->paused;
}

}  // namespace vt::shell
