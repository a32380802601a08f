// The smaller commands: the table, the settings snapshot, pause and log, the schedule, language
// and notifications, autostart, opening, the licence and the engine's status.
#include <algorithm>
#include <set>

#include "base/build_settings.h"
#include "desktop/commands/about/app_info.h"
#include "desktop/commands/about/eula_texts.h"
#include "desktop/commands/about/open_commands.h"
#include "desktop/commands/dispatcher/command_table.h"
#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/commands/dispatcher/service_test_fixture.h"
#include "desktop/core/lib/launch/launch_state.h"

namespace vt::commands {
namespace {

using nlohmann::json;
using testing::CommandsTest;
namespace fs = std::filesystem;

// Member names in the order they were built, which comparing two JSON objects by value would not
// make as plain in a failure message.
std::vector<std::string> member_names(const nlohmann::ordered_json& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

// Guards the command table as a whole: its size, its order, the answer modes and the lookup.
// Adding, removing or renaming a command means changing the numbers and lists here too.
TEST(CommandTable, HoldsTheEightyNineCommandsAndTenEvents) {
  const auto& table = page_commands();
  ASSERT_EQ(table.size(), 89u);
  std::set<std::string_view> later;
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Strictly less, so the same test refuses a wrong order and a repeated name.
    if (i) {
      EXPECT_LT(table[i - 1].name, table[i].name) << "sorted and unique";
    }
    const auto length = table[i].name.size();
    // "quota" has 5 letters, the lower bound, and "set_auto_pause_settings" is the single length
    // of 23 above 19.
    EXPECT_TRUE((length >= 5 && length <= 19) || length == 23) << table[i].name;
    if (table[i].answers == Answers::WhenDone) later.insert(table[i].name);
    // Compares addresses: the lookup must return the table's own entry, not an equal one
    // elsewhere.
    EXPECT_EQ(find_page_command(table[i].name), &table[i]);
  }
  // Compared as a whole set, so a command whose answer mode changes in either direction fails here
  // until the list agrees.
  const std::set<std::string_view> expected_later = {
      "about_info", "account_add", "account_cancel_add", "account_remove", "account_switch", "check_update",
      "conflict_resolve", "copy_signed", "device_login_poll", "device_login_start", "file_versions",
      "install_update", "pick_folder", "quota", "restore_version", "save_version", "send_add",
      "set_domain_hidden", "set_sync_folder", "share_create", "share_remove", "share_update", "shares_list",
      "sign_in", "sign_out", "status", "trash_items", "trash_purge", "trash_restore", "upload_files"};
  EXPECT_EQ(later, expected_later);
  // Near misses: another letter case, a trailing space, a name one letter short, an unknown name
  // and an empty one. The lookup has to be exact.
  for (const char* unknown : {"Quota", "quota ", "set_auto_pause_setting", "un_info", ""}) {
    EXPECT_EQ(find_page_command(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(page_events().size(), 10u);
}

class PageCommands : public CommandsTest {
 protected:
  // Sets the clock to 20000 whole days past its zero plus `hour`; whole days leave the hour of the
  // day equal to the argument.
  void at_hour(int hour) { clock.set_wall(WallTime{} + std::chrono::hours(24 * 20000 + hour)); }
};

TEST_F(PageCommands, AppInfoHasItsThirtyTwoMembersInOrder) {
  // The schedule is switched on without setting its hours, so the default ones apply; further down
  // they hold at 10 and not at 23.
  save([](core::Settings& s) {
    s.server = std::string(build::kApiBase) + "/";
    s.schedule_on = true;
    s.exclude = {"*.tmp"};
  });
  at_hour(10);
  auto info = call("app_info");
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(member_names(info.value),
            (std::vector<std::string>{
                "version", "store", "autostart", "auto_update", "notifications", "copy_after_upload", "exclude",
                "delete_guard", "upload_limit_kbps", "download_limit_kbps", "signed_ttl", "free_after_days",
                "paused", "sync_folder", "server", "schedule_on", "schedule_from", "schedule_to",
                "schedule_upload_kbps", "schedule_download_kbps", "schedule_active", "shot_hotkey", "shot_domain",
                "shot_subfolder", "shot_quick", "strip_meta", "pause_metered", "pause_battery", "direct_upload",
                "upload_route", "clip_hotkey", "clip_sub"}));
  EXPECT_EQ(info.value["version"], "0.37.0");
  EXPECT_EQ(info.value["server"], std::string(build::kApiBase) + "/");  // as stored
  EXPECT_EQ(info.value["schedule_active"], true);
  EXPECT_EQ(info.value["exclude"], nlohmann::ordered_json({"*.tmp"}));
  EXPECT_EQ(info.value["autostart"], false);
  at_hour(23);
  EXPECT_EQ(call("app_info").value["schedule_active"], false);

  // The member follows the real state of autostart: nothing is saved to the settings by hand
  // between the two readings.
  ASSERT_TRUE(call("set_autostart", {{"enabled", true}}).ok);
  EXPECT_EQ(call("app_info").value["autostart"], true);

  // Without readable settings the snapshot fails as a whole, so the page never shows defaults as
  // if they were the user's choices.
  break_settings();
  EXPECT_FALSE(call("app_info").ok);
}

TEST(UploadRoute, FollowsTheBuiltInServerTheSwitchAndTheFallbackWindow) {
  const std::string base(build::kApiBase);
  std::string upper = base;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::string server;
    bool on, fallback;
    const char* route;
  };
  // The server counts as the built-in one in any letter case and with any number of trailing
  // slashes, but not with a further path such as "/v2". Only then do the switch and the fallback
  // window matter: switch off gives "api", an open window gives "fallback", otherwise "direct".
  const Case cases[] = {
      {base, true, false, "direct"},        {base + "///", true, false, "direct"},
      {upper, true, false, "direct"},       {base, true, true, "fallback"},
      {base, false, false, "api"},          {base + "/v2", true, false, "api"},
      {"https://other.example", true, false, "api"},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_route(c.server, c.on, c.fallback), c.route) << c.server;
}

TEST_F(PageCommands, PauseLogsOnlyAChangeAndResumeWakesTheEngine) {
  ASSERT_TRUE(call("set_paused", {{"paused", true}}).ok);
  EXPECT_TRUE(settings().paused);
  EXPECT_TRUE(sync::PAUSED.load());
  // Pausing must not wake the engine; only resuming does.
  EXPECT_FALSE(sync::WAKE.load());
  ASSERT_TRUE(call("set_paused", {{"paused", true}}).ok);  // again: no second line
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"info Синхронизация приостановлена"}));

  ASSERT_TRUE(call("set_paused", {{"paused", false}}).ok);
  EXPECT_FALSE(sync::PAUSED.load());
  // Reads and lowers the flag, so the later check after `sync_now` sees only what that command
  // raised.
  EXPECT_TRUE(sync::WAKE.exchange(false));
  // The newest entry comes first in the log.
  EXPECT_EQ(log_texts().front(), "info Синхронизация продолжена");
  // One refresh for each of the three calls, including the repeated pause that wrote no line.
  EXPECT_EQ(record.tray_refreshes, 3);

  ASSERT_TRUE(call("sync_now").ok);
  EXPECT_TRUE(sync::WAKE.exchange(false));
  ASSERT_TRUE(call("clear_log").ok);
  EXPECT_TRUE(core::log_entries().empty());
}

// Each case stores a schedule at a set hour and checks three things: the answer, the upload limit
// in force and the stored start. The ordinary limit is 10 and the scheduled one 1, so the limit
// alone tells which of them applies.
TEST_F(PageCommands, ScheduleStoresClampedHoursAndTellsWhetherItHoldsNow) {
  save([](core::Settings& s) {
    s.upload_limit_kbps = 10;
    s.download_limit_kbps = 20;
  });
  // The record of applied limits is process-wide; forgetting it keeps an earlier test's values
  // from affecting the first case.
  sync::LAST_APPLIED_LIMITS.forget();
  struct Case {
    bool on;
    int from, to, hour;
    bool active;
    std::uint64_t upload;  // KiB/s in force afterwards
  };
  // The start hour is inside the range and the end hour outside. 22 to 6 passes midnight, so 23
  // and 5 hold and 6 does not; 9 to 23 holds at 22 but not at 23. Equal hours, 8 to 8, make an
  // empty range. A start of 30 is cut to 23, so 23 to 2 holds at 23.
  const Case cases[] = {
      {true, 22, 6, 23, true, 1},  {true, 22, 6, 5, true, 1},   {true, 22, 6, 6, false, 10},
      {true, 9, 23, 9, true, 1},   {true, 9, 23, 22, true, 1},  {true, 9, 23, 23, false, 10},
      {true, 8, 8, 8, false, 10},  {false, 0, 23, 5, false, 10}, {true, 30, 2, 23, true, 1},
  };
  for (const auto& c : cases) {
    at_hour(c.hour);
    auto reply = call("set_schedule", {{"on", c.on}, {"from", c.from}, {"to", c.to}, {"uploadKbps", 1}, {"downloadKbps", 2}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, c.active) << c.from << "-" << c.to << " at " << c.hour;
    // Settings are in KiB per second and the engine's limit in bytes: 1 becomes 1024 inside the
    // schedule and 10 becomes 10240 outside it.
    EXPECT_EQ(sync::UPLOAD_LIMIT.load(), c.upload * 1024) << c.from << "-" << c.to << " at " << c.hour;
    EXPECT_EQ(settings().schedule_from, std::min(c.from, 23));
  }
  // 30 fits the argument's type and is clamped, but 300 does not fit into 8 bits and is refused
  // before anything is stored.
  EXPECT_FALSE(call("set_schedule", {{"on", true}, {"from", 300}, {"to", 2}, {"uploadKbps", 1}, {"downloadKbps", 2}}).ok);
}

TEST_F(PageCommands, LanguageChangesTheTextsInForceAndTheVerbs) {
  ASSERT_TRUE(call("set_language", {{"language", "de"}}).ok);
  EXPECT_EQ(core::current_lang(), "de");
  // The verbs carry translated texts, so a change of language registers them again.
  EXPECT_EQ(menu_registrations, 1);
  EXPECT_EQ(call("i18n_info").value["setting"], "de");

  ASSERT_TRUE(call("set_language", {{"language", "xx"}}).ok);  // stored as sent, resolved like ""
  EXPECT_EQ(settings().language, "xx");
  EXPECT_TRUE(core::is_supported_lang(core::current_lang()));
  // The language in force is process-wide, and other tests compare Russian texts.
  core::set_current_language("ru");
}

// The user asks for this notification directly, so it is shown even with notifications switched
// off.
TEST_F(PageCommands, TestNotificationIsShownWhateverTheSettingSays) {
  ASSERT_TRUE(call("set_notifications", {{"enabled", false}}).ok);
  ASSERT_TRUE(call("test_notification").ok);
  ASSERT_EQ(notifications.shown().size(), 1u);
  EXPECT_EQ(notifications.shown()[0].title, "Уведомления Varnotek CDN");

  // When the system refuses, its reason is passed to the page after the command's own words.
  notifications.set_failure("нет службы уведомлений");
  auto failed = call("test_notification");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "Windows не показала уведомление: нет службы уведомлений");
}

TEST_F(PageCommands, AutostartGoesThroughTheRunValueAndTheDesktopEntry) {
  const fs::path entry = temp.path() / "autostart" / "com.varnotek.cdn.desktop.desktop";
  auto on = call("set_autostart", {{"enabled", true}});
  ASSERT_TRUE(on.ok) << on.error;
  EXPECT_EQ(on.value, true);
  EXPECT_TRUE(fs::exists(entry));
  // Switching on has to leave both marks, the desktop entry and the Run value.
  EXPECT_TRUE(registry->query_value(platform::Hive::HKEY_CURRENT_USER, webshell::kRunKey, "Varnotek CDN"));

  auto off = call("set_autostart", {{"enabled", false}});
  ASSERT_TRUE(off.ok);
  EXPECT_EQ(off.value, false);
  EXPECT_FALSE(fs::exists(entry));

  // A file where the autostart folder should be: the entry cannot be written.
  fs::remove_all(temp.path() / "autostart");
  std::ofstream(temp.path() / "autostart") << "not a folder";
  auto refused = call("set_autostart", {{"enabled", true}});
  ASSERT_FALSE(refused.ok);
  // Only the start is compared; what follows the colon is left open.
  EXPECT_EQ(refused.error.rfind("Не удалось изменить автозапуск: ", 0), 0u) << refused.error;
}

// An address is opened only when it begins with one of the accepted bases and the slash after it.
// The slash ends the host name: without it, a longer host that merely starts with the same letters
// would match.
TEST_F(PageCommands, OpenUrlOpensOnlyTheServicesOwnAddressesAsOneArgument) {
  const std::string cdn(build::kCdnBase), api(build::kApiBase), site(build::kSiteBase);
  std::string upper_cdn = cdn;
  std::transform(upper_cdn.begin(), upper_cdn.end(), upper_cdn.begin(), ::toupper);
  struct Case {
    std::string url;
    bool opened;
  };
  // The expected value for the bare site depends on the build, because the site's base may itself
  // lie under the API or the CDN base. The capitalised CDN address is refused, since the
  // comparison respects letter case here, unlike the one that picks the upload route.
  const Case cases[] = {
      {cdn + "/", true},
      {cdn + "/site/img/a b;$(touch x).png", true},
      {api + "/docs", true},
      {site + "/account/device?code=WDJB-MJHT", true},
      {site, site.rfind(api + "/", 0) == 0 || site.rfind(cdn + "/", 0) == 0},
      {site + ".evil.example/", false},
      // The bare CDN base is refused unless it lies on the API host itself.
      {cdn, cdn.rfind(api + "/", 0) == 0},
      {api, false},
      {upper_cdn + "/", false},
      {"https://evil.example/" + cdn + "/", false},
      {"file:///etc/passwd", false},
      {"--help", false},
  };
  for (const auto& c : cases) {
    auto reply = call("open_url", {{"url", c.url}});
    EXPECT_EQ(reply.ok, c.opened) << c.url << ": " << reply.error;
    if (!c.opened) {
      EXPECT_EQ(reply.error, "Можно открывать только страницы Varnotek CDN") << c.url;
    }
  }
  const auto started = launcher.started();
  // A refused address must start nothing, so the launches are exactly as many as the opened cases.
  ASSERT_EQ(started.size(), static_cast<std::size_t>(std::count_if(std::begin(cases), std::end(cases),
                                                                   [](const Case& c) { return c.opened; })));
  // The first two cases are both opened, so index 1 is the second. Its space, semicolon and
  // `$(...)` arrive unchanged inside one argument, which shows that no shell splits or expands the
  // address.
  EXPECT_EQ(started[1], (std::vector<std::string>{"xdg-open", cdn + "/site/img/a b;$(touch x).png"}));
}

class DeviceSignInPage : public testing::ServiceCommandsTest {};

// The device sign-in's "Open page" hands the confirmation page the service named, which lives
// on the web site's base, to the browser.
TEST_F(DeviceSignInPage, OpenPageOpensTheConfirmationPageOnTheSite) {
  const std::string page = std::string(build::kSiteBase) + "/account/device?code=WDJB-MJHT";
  // The service names two pages, and only the complete one already carries the user's code. That
  // is the one the command has to hand to the page.
  answer_once("POST", "/auth/app/start", 200,
              json{{"device_code", "dc-1"},
                   {"user_code", "WDJB-MJHT"},
                   {"verification_uri", std::string(build::kSiteBase) + "/account/device"},
                   {"verification_uri_complete", page},
                   {"interval", 3},
                   {"expires_in", 600}}
                  .dump());
  auto started = call("device_login_start", {{"server", service->api_base()}});
  ASSERT_TRUE(started.ok) << started.error;
  ASSERT_EQ(started.value.value("url", ""), page);
  // Counted from here, so a launch made while starting the sign-in could not be taken for the one
  // under test.
  const auto before = launcher.started().size();

  auto opened = call("open_url", {{"url", started.value["url"]}});
  ASSERT_TRUE(opened.ok) << opened.error;
  const auto after = launcher.started();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), (std::vector<std::string>{"xdg-open", page}));
  // Ends the sign-in that was started, so that none is left pending after the test.
  ASSERT_TRUE(call("device_login_cancel").ok);
}

TEST_F(PageCommands, OpenSyncFolderMakesAMissingFolderAgainAndShowsIt) {
  const fs::path folder = temp.path() / "home" / "Varnotek CDN";
  save([&](core::Settings& s) { s.sync_folder = folder.string(); });
  ASSERT_FALSE(fs::exists(folder));
  auto reply = call("open_sync_folder");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_TRUE(fs::is_directory(folder));
  ASSERT_EQ(launcher.started().size(), 1u);
  // The folder travels as a file URL, in which the space of its name becomes `%20`; argument 0 is
  // the program.
  EXPECT_EQ(launcher.started()[0].at(1), "file://" + (temp.path() / "home").string() + "/Varnotek%20CDN");

  // A file in the way of the folder: the system's own text.
  fs::remove(folder);
  // The path now exists but is no folder, so it can be neither created nor opened as one.
  std::ofstream(folder) << "x";
  EXPECT_FALSE(call("open_sync_folder").ok);
}

// One answer is prepared for two calls: the first takes it, and the second finds none and counts
// as a closed dialog. That has to be a success with null, not an error.
TEST_F(PageCommands, PickFolderAnswersTheChoiceOrNull) {
  dialogs.answer({"/home/user/Новая"});
  auto chosen = call("pick_folder");
  ASSERT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.value, "/home/user/Новая");
  auto cancelled = call("pick_folder");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  ASSERT_EQ(dialogs.picked.size(), 2u);
  // The command asks for a folder with no title and no starting place of its own.
  EXPECT_TRUE(dialogs.picked[0].title.empty());
  EXPECT_TRUE(dialogs.picked[0].start_folder.empty());
}

TEST_F(PageCommands, EulaTextIsRussianForItsFourLanguagesOnly) {
  if (!eula_russian() || !eula_english()) {
    // The page set carries no licence texts yet: the command says so instead of answering blank.
    auto reply = call("eula_text", {{"lang", "ru"}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find("лицензионного соглашения"), std::string::npos);
    return;
  }
  // The language is matched exactly: "RU" and "ru-RU" are not "ru" and get the English text, as
  // does an empty one.
  for (const char* lang : {"ru", "uk", "be", "kk"}) EXPECT_EQ(call("eula_text", {{"lang", lang}}).value, *eula_russian());
  for (const char* lang : {"en", "de", "es", "", "RU", "ru-RU"}) {
    EXPECT_EQ(call("eula_text", {{"lang", lang}}).value, *eula_english()) << lang;
  }
}

// Three cases that the page must be able to tell apart: no engine answers null, an engine that
// cannot be read answers an error, and a readable one answers its snapshot.
TEST_F(PageCommands, SyncStatusIsNullWithoutAnEngineAndSaysSoWhenItCannotReadOne) {
  auto none = call("sync_status");
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());

  {
    std::lock_guard lock(app.state.sync_mutex);
    app.state.sync.emplace();
  }
  // An empty function stands for an engine whose status is not connected; the command has to test
  // it, as calling it would throw.
  services.engine.snapshot = nullptr;
  auto unread = call("sync_status");
  EXPECT_FALSE(unread.ok);
  services.engine.snapshot = [](const sync::SyncEngineHandle&) { return nlohmann::ordered_json{{"state", "syncing"}}; };
  EXPECT_EQ(call("sync_status").value["state"], "syncing");
  // The checks above are EXPECTs and not ASSERTs, so this clean-up is reached even when one of
  // them fails.
  std::lock_guard lock(app.state.sync_mutex);
  app.state.sync.reset();
}

TEST_F(PageCommands, ShotInfoCarriesTheLanguageTheSwitchAndTheDictionary) {
  auto info = call("shot_info");
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(member_names(info.value), (std::vector<std::string>{"lang", "quick", "dict"}));
  EXPECT_EQ(info.value["quick"], false);
  // Unreadable settings fail `app_info`, but here only the switch is lost: the command still
  // answers, with `quick` false.
  break_settings();
  EXPECT_EQ(call("shot_info").value["quick"], false);
}

}  // namespace
}  // namespace vt::commands
