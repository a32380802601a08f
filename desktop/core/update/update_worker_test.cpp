/*
 * Drives the update worker on a fake clock and checks when it looks for updates, waits for the
 * engine and installs, then checks the status record built from the shared state. The fixture's
 * services write each call into a story with its time in seconds, and run_for ends the otherwise
 * endless loop by raising the stop signal during a chosen sleep. Two further tests cover a failed
 * check by the real update_check and the JSON and date forms of the status.
 */
#include "desktop/core/update/update_worker.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/settings_test_files.h"
#include "desktop/shell/update/updates.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"

namespace vt::core {
namespace {

using namespace std::chrono_literals;
using vt::testing::TempFolder;

// Runs the worker for a number of its sleeps and keeps the story of checks, busy tests and
// installs, each stamped with the fake time since the worker started.
class UpdateWorker : public ::testing::Test {
 protected:
  UpdateWorker() : folders(temp.path() / "roaming", temp.path() / "home"), keys(credentials, clock), app(folders, keys) {
    // With the fake clock and sleeper in the app, the worker's hours of waiting pass at once and
    // the stamps in the story come out exact.
    app.clock = &clock;
    app.sleeper = &sleeper;
    start = clock.steady_now();
    services.check = [this]() -> Status {
      note("check");
      std::lock_guard lock(app.state.update_mutex);
      // The offer is set even when the check is about to fail, so a test can show that the failure
      // alone holds back the install.
      if (check_finds) app.state.update.available = UpdateInfo{"0.38.0", std::nullopt, std::nullopt};
      else app.state.update.available.reset();
      if (check_fails) return fail("offline");
      return ok();
    };
    services.install = [this]() -> Status {
      note("install");
      // The install fails each time and leaves the offer in place; the worker ignores the result
      // and goes on to its next long wait.
      return fail("dropped");
    };
    services.engine_busy = [this] {
      note("busy?");
      return busy;
    };
  }

  void note(const std::string& what) {
    auto at = std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - start).count();
    story.push_back(what + "@" + std::to_string(at));
  }

  // Stops the worker at its `sleeps`-th sleep.
  void run_for(std::size_t sleeps) {
    StopSignal stop;
    // The count covers all sleeps since the fixture was built, not just this run, so a second run
    // must add the earlier ones to its argument. The callback refers to the local stop signal, so
    // each run installs its own.
    sleeper.on_sleep = [&](std::chrono::milliseconds) {
      if (sleeper.sleeps().size() >= sleeps) stop.request_stop();
    };
    update_worker_loop(app, services, &stop);
  }

  // Members are built in this order, and later ones use earlier ones: folders needs temp, sleeper
  // and keys need clock, keys needs credentials, and app needs folders and keys. Moving app up
  // would hand it objects not yet constructed.
  TempFolder temp;
  FakeClock clock;
  FakeSleeper sleeper{clock};
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  KeyStore keys;
  App app;
  UpdateWorkerServices services;
  SteadyTime start;
  std::vector<std::string> story;
  bool check_finds = false;
  bool check_fails = false;
  bool busy = false;
};

TEST_F(UpdateWorker, ChecksAfter90SecondsThenSixHoursAfterEachCycle) {
  // The sleeps are 90 s, then 21600 s after each of two checks; the second check falls at 90 +
  // 21600 = 21690, and the stop comes in the third sleep.
  run_for(3);
  EXPECT_EQ(story, (std::vector<std::string>{"check@90", "check@21690"}));
  EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds>{90s, 21600s, 21600s}));
}

TEST_F(UpdateWorker, FoundUpdateInstalledAtOnceWhenTheEngineIsIdle) {
  check_finds = true;
  run_for(2);
  EXPECT_EQ(story, (std::vector<std::string>{"check@90", "busy?@90", "install@90"}));
}

TEST_F(UpdateWorker, BusyEngineDelaysTheInstallBy120PausesAtMost) {
  check_finds = true;
  busy = true;
  // One first wait, 120 busy pauses and the long wait in which the worker is stopped.
  run_for(1 + 120 + 1);
  ASSERT_EQ(story.size(), 1u + 120u + 1u);
  EXPECT_EQ(story.front(), "check@90");
  EXPECT_EQ(story[1], "busy?@90");
  // The last engine test is at 90 + 119 * 30 = 3660 s. Its pause ends at 3690 s, where the limit
  // is reached and the install follows without another test.
  EXPECT_EQ(story[120], "busy?@" + std::to_string(90 + 119 * 30));
  EXPECT_EQ(story.back(), "install@" + std::to_string(90 + 120 * 30));
  EXPECT_EQ(sleeper.sleeps()[1], 30s);
  EXPECT_EQ(sleeper.sleeps().back(), 21600s);
}

TEST_F(UpdateWorker, EngineGoingIdleEndsTheWait) {
  check_finds = true;
  busy = true;
  services.engine_busy = [this] {
    note("busy?");
    // The note is added before the size is read: the story holds 2, then 3, then 4 entries, so the
    // third test is the first to report idle.
    return story.size() < 4;  // busy for the first two tests
  };
  // Four sleeps: the first wait, two busy pauses and the cycle wait.
  run_for(4);
  EXPECT_EQ(story, (std::vector<std::string>{"check@90", "busy?@90", "busy?@120", "busy?@150", "install@150"}));
}

TEST_F(UpdateWorker, SettingsDecideEachCycleAndFailuresOnlyWait) {
  Settings off;
  off.auto_update = false;
  ASSERT_TRUE(save_settings(folders, off));
  sleeper.on_sleep = nullptr;
  run_for(2);
  EXPECT_TRUE(story.empty());  // auto updates off: the cycle only sleeps

  // Text that is not JSON makes load_settings fail, which the worker must treat differently from
  // the switched-off setting saved above.
  testing::write_bytes(settings_file_in(temp.path() / "roaming"), "not json");
  check_finds = true;
  check_fails = true;
  story.clear();
  // Moving the start makes the stamps of the second run count from zero again.
  start = clock.steady_now();
  // Two sleeps are already on record from the first run, so this stops at the fourth.
  run_for(sleeper.sleeps().size() + 2);
  EXPECT_EQ(story, (std::vector<std::string>{"check@90"}));  // unreadable: checks; failed: no install
}

// An updater that cannot reach its endpoint fails loudly: the time and the error are recorded,
// the update found before stays on offer.
TEST_F(UpdateWorker, AFailedCheckRecordsItsTimeAndErrorAndKeepsTheOffer) {
  {
    std::lock_guard lock(app.state.update_mutex);
    app.state.update.available = UpdateInfo{"0.38.0", std::nullopt, std::nullopt};
  }
  shell::Updater offline;
  offline.endpoint = "http://127.0.0.1:1/{{target}}/{{arch}}/{{current_version}}";
  // The fetch itself returns the failure, so the outcome does not depend on a network.
  offline.fetch = [](const std::string&) -> Result<shell::HttpAnswer> { return fail("no route to the update server"); };
  ASSERT_FALSE(shell::update_check(app, offline));
  auto status = read_update_status(app);
  EXPECT_EQ(status.available, "0.38.0");
  EXPECT_EQ(status.error, "Не удалось проверить обновления: no route to the update server");
  // Nothing sleeps in this test, so the fake clock still shows the time at which the check was
  // made.
  EXPECT_EQ(status.checked, shell::check_time_text(clock.wall_now()));
}

TEST(UpdateStatus, RecordFromTheState) {
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  FakeClock clock;
  KeyStore keys(credentials, clock);
  App app(folders, keys);

  auto fresh = update_status_json(read_update_status(app));
  // Comparing the whole dump fixes the key order and the nulls along with the values. The current
  // version is the one built in, so this text has to change with it.
  EXPECT_EQ(fresh.dump(),
            R"({"current":"0.37.0","available":null,"notes":null,"date":null,"installing":false,"done":0,"total":0,)"
            R"("checked":null,"error":null})");

  struct Case {
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::optional<std::string> notes_out;
    std::optional<std::string> date_out;
  };
  // The day is taken as written: 23:30 at -05:00 on 31 December is already 1 January in UTC, yet
  // 31.12.2026 is expected. Text that does not start with a date gives none.
  const Case cases[] = {
      {" \r\n\t ", "2026-03-05T10:00:00+03:00", std::nullopt, "05.03.2026"},
      {"  Fixes\n", "2026-12-31T23:30:00-05:00", "  Fixes\n", "31.12.2026"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "yesterday", std::nullopt, std::nullopt},
      {"\xC2\xA0\xE2\x80\x83\n\xE3\x80\x80", std::nullopt, std::nullopt, std::nullopt},  // Unicode spaces only
      {"\xC2\xA0" "Fixes", std::nullopt, "\xC2\xA0" "Fixes", std::nullopt},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(app.state.update_mutex);
      app.state.update.available = UpdateInfo{"0.38.0", c.notes, c.date};
      app.state.update.installing = true;
      app.state.update.done = 10;
      app.state.update.total = 20;
    }
    auto status = read_update_status(app);
    EXPECT_EQ(status.available, "0.38.0");
    EXPECT_EQ(status.notes, c.notes_out);
    EXPECT_EQ(status.date, c.date_out) << c.date.value_or("none");
    EXPECT_TRUE(status.installing);
    EXPECT_EQ(status.done, 10u);
    EXPECT_EQ(status.total, 20u);
  }
}

}  // namespace
}  // namespace vt::core
