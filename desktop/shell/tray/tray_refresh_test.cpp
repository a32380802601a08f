/*
 * Checks that the tray icon and the popup hear about the sync state only when it changes. A
 * refresh compares a key made of text, level, pause setting and language with the stored one,
 * emits at once and queues the icon update for the main thread. The fixture holds those jobs back,
 * so tests can look between the two steps or run the jobs in another order. The stored key is
 * process-wide and is reset for each test.
 */
#include "desktop/shell/tray/tray_refresh.h"

#include <future>

#include "desktop/shell/tray/tray_pictures.h"
#include "desktop/shell/tray/tray_test_fixture.h"
#include "webshell/tray_fake.h"

namespace vt::shell {
namespace {

using testing::Emitted;

class TrayRefresh : public testing::TrayTest {
 protected:
  TrayRefresh() {
    // With a key left by an earlier test, the first refresh could find nothing changed and do
    // nothing.
    reset_tray_state_key();
    EXPECT_TRUE(tray.create_icon("main", {}, nullptr));
  }
  // The language is process-wide too, and one test switches it to English.
  ~TrayRefresh() override { core::set_current_language("ru"); }

  // Only for tests where the icon exists: the optional is dereferenced unchecked.
  std::string tooltip() { return tray.icon("main")->options.tooltip; }
  std::optional<webshell::TrayImage> picture() { return tray.icon("main")->options.image; }

  const Emitted kRefreshed{"traymenu", "tray-refresh", nullptr};
  webshell::FakeTray tray;
};

TEST_F(TrayRefresh, OnlyAChangedStateReachesTheIconAndThePopup) {
  tray_refresh(app, &tray);
  EXPECT_EQ(emitted, std::vector<Emitted>{kRefreshed});
  EXPECT_EQ(tooltip(), "") << "the icon is set on the main thread";
  run_main_jobs();
  EXPECT_EQ(tooltip(), "Varnotek CDN — Не выполнен вход");
  EXPECT_EQ(picture()->rgba, tray_picture("off").rgba);
  EXPECT_EQ(tray_state_key(), "Не выполнен вход|off|false|ru");

  // Nothing changed: no event, no job for the main thread.
  tray_refresh(app, &tray);
  EXPECT_EQ(emitted.size(), 1u);
  EXPECT_TRUE(main_jobs.empty());

  // The same text with the pause setting switched is a new state.
  save([](core::Settings& s) { s.paused = true; });
  tray_refresh(app, &tray);
  EXPECT_EQ(emitted.size(), 2u);
  EXPECT_EQ(tray_state_key(), "Не выполнен вход|off|true|ru");

  // So is another language: the tooltip comes again, translated.
  core::set_current_language("en");
  tray_refresh(app, &tray);
  run_main_jobs();
  EXPECT_EQ(emitted.size(), 3u);
  EXPECT_EQ(tooltip(), "Varnotek CDN — " + core::tr("Не выполнен вход"));
  EXPECT_NE(tooltip(), "Varnotek CDN — Не выполнен вход");
}

TEST_F(TrayRefresh, WithoutTheIconTheKeyIsStoredAndThePopupToldAllTheSame) {
  ASSERT_TRUE(tray.remove_icon("main"));
  tray_refresh(app, &tray);
  run_main_jobs();
  EXPECT_EQ(emitted, std::vector<Emitted>{kRefreshed});
  EXPECT_EQ(tray_state_key(), "Не выполнен вход|off|false|ru");
  EXPECT_FALSE(tray.icon("main").has_value());
  tray_refresh(app, nullptr);  // no tray at all
  EXPECT_EQ(emitted.size(), 1u);
}

// Two refreshes race: the older state's icon update reaches the main thread last. The icon
// must show the state whose key is stored, or it stays wrong until the state changes again.
TEST_F(TrayRefresh, AnOlderStateArrivingLastOnTheMainThreadIsNotApplied) {
  save([](core::Settings& s) { s.paused = true; });
  {
    // The status code reads `sync` under this mutex, so it is filled in under it as well.
    std::lock_guard lock(app.state.sync_mutex);
    app.state.sync.emplace();
    sync::set_engine_state(*app.state.sync->engine_status, "paused", std::nullopt);
  }
  tray_refresh(app, &tray);  // paused
  sync::set_engine_state(*app.state.sync->engine_status, "idle", std::nullopt);
  save([](core::Settings& s) { s.paused = false; });
  tray_refresh(app, &tray);  // resumed
  ASSERT_EQ(main_jobs.size(), 2u);
  auto older = std::move(main_jobs[0]);
  auto newer = std::move(main_jobs[1]);
  main_jobs.clear();
  newer();
  // Its key, with "paused" and "true", is no longer the stored one, so the job returns without
  // touching the icon.
  older();
  EXPECT_EQ(tooltip(), "Varnotek CDN — Всё синхронизировано");
  EXPECT_EQ(picture()->rgba, tray_picture("ok").rgba);
}

TEST_F(TrayRefresh, TheLoopRefreshesAtOnceThenEveryTwoSecondsUntilItsOwnerGoes) {
  FakeSleeper sleeper(clock);
  app.sleeper = &sleeper;
  std::promise<void> three;
  std::atomic<int> sleeps{0};
  sleeper.on_sleep = [&](std::chrono::milliseconds) {
    // Fires at exactly the third sleep; the loop may sleep again before it is stopped, and setting
    // a promise twice throws.
    if (++sleeps == 3) three.set_value();
  };
  {
    // Leaving the scope joins the thread, so `emitted` is read below without a race.
    TrayRefreshLoop loop(app, &tray);
    three.get_future().wait();
  }
  // At least three refreshes ran, but the state stayed the same, so only the first one emitted.
  EXPECT_EQ(emitted, std::vector<Emitted>{kRefreshed});
  for (auto slept : sleeper.sleeps()) EXPECT_EQ(slept, std::chrono::milliseconds(2000));
  EXPECT_GE(sleeper.sleeps().size(), 3u);
}

TEST(TrayPictures, SixLevelsSixPicturesAnyOtherLevelIsOk) {
  const char* levels[] = {"off", "warn", "error", "paused", "busy", "ok"};
  for (const char* a : levels) {
    EXPECT_EQ(tray_picture(a).width, 32);
    EXPECT_EQ(tray_picture(a).rgba.size(), 32u * 32 * 4);
    for (const char* b : levels) {
      if (a != b) EXPECT_NE(tray_picture(a).rgba, tray_picture(b).rgba) << a << " " << b;
    }
  }
  // Compares addresses: an unknown level yields the very same picture object, not a copy.
  EXPECT_EQ(&tray_picture("something"), &tray_picture("ok"));
}

}  // namespace
}  // namespace vt::shell
