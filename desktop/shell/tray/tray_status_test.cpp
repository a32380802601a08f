/*
 * Checks how the tray's text and level are chosen. The first test feeds hand-made snapshots
 * straight to the ordering; the fixture tests go through the application, where an engine's
 * snapshot takes precedence over the key store. The last one covers the pause setting, which is
 * read from the settings file and not from the engine.
 */
#include "desktop/shell/tray/tray_status.h"

#include "desktop/shell/tray/tray_test_fixture.h"

namespace vt::shell {
namespace {

using testing::TrayTest;

// The tray looks at the kind only; the other values are fillers.
sync::Activity activity(const std::string& kind) { return {0, kind, "a.txt", 0, 0}; }

TEST(TrayStatusOf, EveryRowInItsPlaceOfTheOrder) {
  core::set_current_language("ru");
  // Each case also holds everything the rows below it look at, so a row that came too late
  // would lose to one of those.
  sync::SyncSnapshot everything;
  // `held` is left alone, because it outranks the error state and would hide every other row.
  everything.state = "error";
  everything.auto_pause = "лимитное подключение";
  everything.paused = true;
  everything.activities = {activity("upload")};
  everything.downloading = 2;
  everything.problems = {"a", "b", "c"};

  struct Case {
    std::function<void(sync::SyncSnapshot&)> edit;
    TrayStatus expected;
  };
  // Each edit switches off just the rows above the expected one. With "syncing" and no automatic
  // pause, `paused` still wins; clearing that as well lets the listing row through.
  const Case cases[] = {
      {[](auto& s) { s.held = 4; }, {"Ждёт подтверждения удаления на CDN: 4", "warn"}},
      {[](auto&) {}, {"Нет связи с сервером", "error"}},
      {[](auto& s) { s.state = "syncing"; }, {"Синхронизация на паузе: лимитное подключение", "paused"}},
      {[](auto& s) { s.state = "syncing"; s.auto_pause.reset(); }, {"Синхронизация на паузе", "paused"}},
      {[](auto& s) { s.state = "paused"; s.auto_pause.reset(); s.paused = false; }, {"Синхронизация на паузе", "paused"}},
      {[](auto& s) { s.state = "syncing"; s.auto_pause.reset(); s.paused = false; }, {"Получаю список файлов…", "busy"}},
      {[](auto& s) { s.state = "starting"; s.auto_pause.reset(); s.paused = false; },
       {"Подключаю папку к Проводнику…", "busy"}},
      {[](auto& s) {
         s.state = "idle"; s.auto_pause.reset(); s.paused = false;
         // Three of the six count: two uploads and one update. The check, download and rename
         // entries are passed over.
         s.activities = {activity("upload"), activity("check"), activity("update"), activity("upload"),
                         activity("download"), activity("rename")};
       },
       {"Загружаю на CDN: 3", "busy"}},
      {[](auto& s) { s.state = "idle"; s.auto_pause.reset(); s.paused = false; s.activities = {activity("check")}; },
       {"Скачиваю: 2", "busy"}},
      {[](auto& s) { s.state = "idle"; s.auto_pause.reset(); s.paused = false; s.activities.clear(); s.downloading = 0; },
       {"Всё синхронизировано, кроме файлов: 3", "warn"}},
      {[](auto& s) {
         // A "download" activity alone does not make the tray busy; that row goes by the
         // `downloading` counter, which is zero here.
         s.state = "idle"; s.auto_pause.reset(); s.paused = false; s.activities = {activity("download")};
         s.downloading = 0; s.problems.clear();
       },
       {"Всё синхронизировано", "ok"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh copy for each case, so that no edit carries over to the next.
    sync::SyncSnapshot snapshot = everything;
    cases[i].edit(snapshot);
    EXPECT_EQ(tray_status_of(snapshot), cases[i].expected) << "row " << i + 1;
  }
}

TEST_F(TrayTest, WithoutAnEngineTheKeyStoreDecides) {
  EXPECT_EQ(tray_status(app), (TrayStatus{"Не выполнен вход", "off"}));
  // No settings were saved, so the active account is "default", the one the key is stored under.
  ASSERT_TRUE(keys.store_api_key("default", "vt_key"));
  EXPECT_EQ(tray_status(app), (TrayStatus{"Синхронизация не запущена", "off"}));

  // A store that fails reads as signed out, never as a running sync.
  core::KeyStore failing_keys(credentials, clock);
  core::App other(folders, failing_keys);
  // Both key stores read through these credentials. The key stored above is still there, so the
  // signed-out answer comes from the failing read.
  credentials.fail_read = 5;
  EXPECT_EQ(tray_status(other), (TrayStatus{"Не выполнен вход", "off"}));
}

TEST_F(TrayTest, WithAnEngineItsSnapshotDecides) {
  // With a key stored, a status that ignored the engine would read "not running" instead of the
  // texts expected below.
  ASSERT_TRUE(keys.store_api_key("default", "vt_key"));
  {
    std::lock_guard lock(app.state.sync_mutex);
    app.state.sync.emplace();
    sync::set_engine_state(*app.state.sync->engine_status, "error", "down");
  }
  EXPECT_EQ(tray_status(app), (TrayStatus{"Нет связи с сервером", "error"}));
  sync::set_engine_state(*app.state.sync->engine_status, "idle", std::nullopt);
  // The pause flag is process-wide and not part of the engine's state, which stays "idle"; the
  // snapshot has to pick it up.
  sync::PAUSED = true;
  EXPECT_EQ(tray_status(app), (TrayStatus{"Синхронизация на паузе", "paused"}));
  sync::PAUSED = false;
}

TEST_F(TrayTest, PausedSettingIsFalseWhenTheFileCannotBeRead) {
  EXPECT_FALSE(read_paused_setting(app));
  save([](core::Settings& s) { s.paused = true; });
  EXPECT_TRUE(read_paused_setting(app));
  std::filesystem::path file = *folders.roaming / "com.varnotek.cdn.desktop" / "settings.json";
  // Replaces a file that said paused, so the false below can only come from the failed read.
  std::ofstream(file) << "{ not json";
  EXPECT_FALSE(read_paused_setting(app));
}

}  // namespace
}  // namespace vt::shell
