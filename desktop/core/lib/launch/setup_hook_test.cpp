/*
 * Runs setup_app against fakes and checks the order of its steps, where it stops, and what it does
 * with the settings file. The service callbacks append a word to `steps`, so one comparison covers
 * which steps ran and in what order. The app, fakes and clock are shared by the whole process,
 * while the temporary folder, the services and the step list are new for each test. The fixture's
 * constructor therefore points the shared app at the current test before anything runs.
 */
#include "desktop/core/lib/launch/setup_hook.h"

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/settings/settings_test_files.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"
#include "platform/notifications_fake.h"

namespace vt::core {
namespace {

using vt::testing::TempFolder;

// The notifier and the copier that setup installs are process-wide and written once, so the
// handle and the services they reach live as long as the process; each test points them anew.
struct Shared {
  // The order counts here: keys takes credentials and clock, and app takes folders and keys, so
  // these must be built first.
  FakeClock clock;
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  platform::FakeNotifications notifications;
  KeyStore keys{credentials, clock};
  App app{folders, keys};
};
Shared& shared() {
  // Built on first use and kept until the process ends, so the copier's reference to app stays
  // valid from one test to the next.
  static Shared state;
  return state;
}

class SetupHook : public ::testing::Test {
 protected:
  SetupHook() {
    // The folders move to this test's temporary folder, so settings saved by one test are not read
    // by another.
    folders.roaming = temp.path() / "roaming";
    folders.home = temp.path() / "home";
    app.clock = &clock;
    app.notifications = &notifications;
    app.show_main = [this] { steps.push_back("show"); };
    // Drops the function an earlier test may have left on the shared app, which would still refer
    // to that test's local variables.
    app.write_clipboard = nullptr;
    services.create_main_window = [this] { steps.push_back("window"); return ok(); };
    services.create_tray_icon = [this] { steps.push_back("tray"); return ok(); };
    services.app_data_dir = [this] { return std::optional(temp.path() / "roaming" / "com.varnotek.cdn.desktop"); };
    services.sync_start = [this] { steps.push_back("sync"); };
    services.start_update_worker = [this] { steps.push_back("updates"); };
    services.start_tray_refresh = [this] { steps.push_back("tray-refresh"); };
    services.start_monitor = [this] { steps.push_back("monitor"); };
    services.register_hotkeys = [this](const std::string& shot, const std::string& clip) -> Status {
      steps.push_back("hotkeys " + shot + "|" + clip);
      // The step is recorded before the failure is returned, so a test can check both the hotkeys
      // asked for and the handling of the refusal.
      if (hotkeys_fail) return fail("Не удалось назначить сочетание Ctrl+1: занято");
      return ok();
    };
    services.shell_menu_register = [this] { steps.push_back("verbs"); };
    services.verbs = {[this](LinkCopyRequest r) { steps.push_back("link " + r.path); },
                      [this](const std::string& p) { steps.push_back("upload " + p); },
                      [this](const std::string& p) { steps.push_back("qr " + p); }};
    // The version the tests compare with; "0.37.0" as the recorded version means that nothing has
    // changed.
    services.running_version = "0.37.0";
  }

  std::filesystem::path settings_file() const { return settings_file_in(temp.path() / "roaming"); }
  // Writes raw bytes, past save_settings, so a test can leave a file that does not parse.
  void write_settings(const std::string& json) { testing::write_bytes(settings_file(), json); }
  std::optional<std::string> recorded_version() {
    auto settings = load_settings(folders);
    // Gives nothing both when the file cannot be loaded and when no version is recorded.
    return settings ? settings->last_version : std::nullopt;
  }

  TempFolder temp;
  // References into the shared state, so changes made through them outlast the fixture.
  FakeClock& clock = shared().clock;
  platform::FakeKnownFolders& folders = shared().folders;
  platform::FakeNotifications& notifications = shared().notifications;
  App& app = shared().app;
  SetupServices services;
  std::vector<std::string> steps;
  bool hotkeys_fail = false;
};

TEST_F(SetupHook, StepsInOrderAndFirstLaunchVerbsLast) {
  LaunchVerbs launch;
  launch.link = LinkCopyRequest{"/s/a", 0};
  launch.upload = "/s/b";
  launch.qr = "/s/c";
  launch.open = PendingOpen{"shares", "/s/d"};
  ASSERT_TRUE(setup_app(app, launch, services));
  // The entry "hotkeys |" has nothing on either side of the bar: no settings file was written, and
  // the loaded defaults have no hotkeys. The page request adds no step, as it is only stored; the
  // next check takes it.
  EXPECT_EQ(steps, (std::vector<std::string>{"window", "show", "tray", "sync", "updates", "tray-refresh", "monitor",
                                             "hotkeys |", "verbs", "link /s/a", "upload /s/b", "qr /s/c"}));
  EXPECT_EQ(take_pending_open(), (PendingOpen{"shares", "/s/d"}));
  EXPECT_EQ(data_dir(), temp.path() / "roaming" / "com.varnotek.cdn.desktop");
}

TEST_F(SetupHook, QuietAndPackagedLaunches) {
  LaunchVerbs launch;
  launch.start_hidden = true;
  services.packaged = true;
  ASSERT_TRUE(setup_app(app, launch, services));
  // Compared with a full start, "show" is gone because of start_hidden and "updates" because of
  // packaged. All else keeps its place.
  EXPECT_EQ(steps, (std::vector<std::string>{"window", "tray", "sync", "tray-refresh", "monitor", "hotkeys |", "verbs"}));
}

TEST_F(SetupHook, WindowOrTrayFailureStopsAtOnce) {
  services.create_main_window = [] { return Status(fail("no display")); };
  auto result = setup_app(app, {}, services);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no display");
  // The window comes first, so its failure leaves no trace of any other step.
  EXPECT_TRUE(steps.empty());

  steps.clear();
  services.create_main_window = [this] { steps.push_back("window"); return ok(); };
  services.create_tray_icon = [] { return Status(fail("no tray")); };
  EXPECT_FALSE(setup_app(app, {}, services));
  // The window has already been created and shown when the tray icon fails; nothing after it runs.
  EXPECT_EQ(steps, (std::vector<std::string>{"window", "show"}));
  // The version record comes after the tray icon, so neither failed start wrote a settings file.
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(SetupHook, RunningVersionAndTheNoticeAfterAnUpdate) {
  struct Case {
    std::optional<std::string> recorded;
    bool notifications_on;
    bool notice_shown;
    bool logged;
  };
  // Versions are compared for equality alone, which is why "0.40.0" gives the same notice as
  // "0.36.0". In the last case notifications are off: the log line is still written, but no notice
  // appears.
  const Case cases[] = {
      {std::nullopt, true, false, false},  // first start: written, no notice
      {"0.37.0", true, false, false},
      {"0.36.0", true, true, true},
      {"0.40.0", true, true, true},  // a downgrade reads as an update too
      {"0.36.0", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded.value_or("none") + (c.notifications_on ? " on" : " off"));
    Settings settings;
    settings.last_version = c.recorded;
    settings.notifications = c.notifications_on;
    settings.language = "ru";
    ASSERT_TRUE(save_settings(folders, settings));
    auto before = std::filesystem::last_write_time(settings_file());
    // The notice goes out under a key that is shown once; forgetting it lets each case start as if
    // none had been shown.
    notice_board().forget("updated");
    clear_log();
    // The fake is shared and keeps what it has shown, so the cases compare the growth of its list
    // and not its length.
    std::size_t shown_before = notifications.shown().size();

    ASSERT_TRUE(setup_app(app, {}, services));

    EXPECT_EQ(recorded_version(), "0.37.0");
    if (c.recorded == "0.37.0") {
      // An unchanged write time shows that an equal version returns before saving.
      EXPECT_EQ(std::filesystem::last_write_time(settings_file()), before);
    }
    auto shown = notifications.shown();
    ASSERT_EQ(shown.size() - shown_before, c.notice_shown ? 1u : 0u);
    if (c.notice_shown) {
      EXPECT_EQ(shown.back().title, "Varnotek CDN обновлён");
      EXPECT_EQ(shown.back().body, "Установлена версия 0.37.0.");
    }
    auto log = log_entries();
    ASSERT_EQ(log.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(log[0].level, "ok");
      EXPECT_EQ(log[0].text, "Приложение обновлено до версии 0.37.0");
    }
  }
}

TEST_F(SetupHook, UnreadableSettingsStillStart) {
  clear_log();
  write_settings("{ not json");
  // Both flags start opposite to the expected fallback, so the checks below prove that setup
  // assigned them.
  NOTIFICATIONS_ON = false;
  COPY_AFTER_UPLOAD = true;
  bool applied = false;
  app.apply_account_settings = [&](const Settings&) { applied = true; };
  ASSERT_TRUE(setup_app(app, {}, services));
  // The callback refers to a local variable, and the shared app lives longer than this test.
  app.apply_account_settings = nullptr;
  EXPECT_FALSE(applied);
  // The hotkeys step is missing because it needs settings that load; the other steps run as usual.
  EXPECT_EQ(steps, (std::vector<std::string>{"window", "show", "tray", "sync", "updates", "tray-refresh", "monitor",
                                             "verbs"}));
  EXPECT_TRUE(NOTIFICATIONS_ON);
  EXPECT_FALSE(COPY_AFTER_UPLOAD);
  // The running version is not recorded without loaded settings, so the unreadable file is left
  // byte for byte as it was.
  EXPECT_EQ(testing::read_bytes(settings_file()), "{ not json");
  EXPECT_TRUE(log_entries().empty());
}

TEST_F(SetupHook, LanguageFlagsHotkeysFromTheSettings) {
  Settings settings;
  settings.language = "de";
  settings.notifications = false;
  settings.copy_after_upload = true;
  settings.shot_hotkey = "Ctrl+Shift+1";
  settings.clip_hotkey = "Ctrl+Shift+2";
  // Equal to the running version, so no update line joins the hotkey warning in the log.
  settings.last_version = "0.37.0";
  settings.direct_upload = false;
  ASSERT_TRUE(save_settings(folders, settings));
  hotkeys_fail = true;
  clear_log();
  std::vector<bool> direct_upload_applied;
  app.apply_account_settings = [&](const Settings& s) { direct_upload_applied.push_back(s.direct_upload); };
  ASSERT_TRUE(setup_app(app, {}, services));
  app.apply_account_settings = nullptr;
  // One entry means the account settings were applied once, with the value from the file.
  EXPECT_EQ(direct_upload_applied, std::vector<bool>{false});
  EXPECT_EQ(current_lang(), "de");
  EXPECT_FALSE(NOTIFICATIONS_ON);
  EXPECT_TRUE(COPY_AFTER_UPLOAD);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "hotkeys Ctrl+Shift+1|Ctrl+Shift+2"), steps.end());
  auto log = log_entries();
  // The refused hotkeys still let setup succeed, and the failure's own text becomes the single
  // warning.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].level, "warn");
  EXPECT_EQ(log[0].text, "Не удалось назначить сочетание Ctrl+1: занято");
}

TEST_F(SetupHook, CopierWritesThroughTheClipboard) {
  std::vector<std::string> written;
  app.write_clipboard = [&](const std::string& text) -> Status {
    written.push_back(text);
    return text == "bad" ? Status(fail("busy")) : ok();
  };
  ASSERT_TRUE(setup_app(app, {}, services));
  // The copier answers with the outcome of the clipboard write: true for the link, false when the
  // write reports "busy". Both texts reach the clipboard function.
  EXPECT_TRUE(copy_with_copier("https://cdn/a"));
  EXPECT_FALSE(copy_with_copier("bad"));
  EXPECT_EQ(written, (std::vector<std::string>{"https://cdn/a", "bad"}));
}

}  // namespace
}  // namespace vt::core
