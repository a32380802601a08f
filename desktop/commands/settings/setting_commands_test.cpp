/*
 * Runs the setters mostly through call(), as the settings page would, and compares what each one
 * leaves behind: the file read back with settings(), the process-wide copies, and the engine and
 * shortcut calls the fixture keeps in record and hotkey_entries(). Refusals are checked from the
 * other side, by showing that the file and those records stay as they were. The process-wide
 * copies outlive a test, so the tests set the starting values they rely on, and some put a value
 * back at the end.
 */
#include "desktop/commands/settings/setting_commands.h"

#include <utility>

#include "desktop/commands/dispatcher/commands_test_fixture.h"
#include "desktop/commands/settings/hotkeys.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/notify.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/upload/prepare_upload/strip_meta.h"

namespace vt::commands {
namespace {

using nlohmann::json;
using testing::CommandsTest;
namespace fs = std::filesystem;

class SettingCommands : public CommandsTest {};

// Each setter, as the settings page calls it: the value reaches settings.json and, where the
// running program keeps a copy, that copy; the copy follows only a successful save.
TEST_F(SettingCommands, EachSetterReachesTheFileAndTheRunningProgram) {
  struct Case {
    const char* command;
    json args;
    std::function<bool(const core::Settings&)> stored;
    std::function<bool()> applied;  // the process-wide copy, when the setter keeps one
  };
  // The file keeps a speed limit as sent, while the running limit is 1024 times that: 300 is
  // stored as 300 and applied as 307200. A nullptr in the last place means that only the file is
  // checked for that setter.
  const Case cases[] = {
      {"set_strip_meta", {{"on", false}}, [](const auto& s) { return !s.strip_meta; },
       [] { return !upload::STRIP_META_ON.load(); }},
      {"set_notifications", {{"enabled", false}}, [](const auto& s) { return !s.notifications; },
       [] { return !core::NOTIFICATIONS_ON.load(); }},
      {"set_copy_after", {{"enabled", true}}, [](const auto& s) { return s.copy_after_upload; },
       [] { return core::COPY_AFTER_UPLOAD.load(); }},
      {"set_direct_upload", {{"on", false}}, [](const auto& s) { return !s.direct_upload; },
       [] { return !service::upload_routing().direct_upload_on(); }},
      {"set_shot_quick", {{"on", true}}, [](const auto& s) { return s.shot_quick; }, nullptr},
      {"set_auto_update", {{"enabled", false}}, [](const auto& s) { return !s.auto_update; }, nullptr},
      {"set_auto_pause_settings", {{"metered", false}, {"battery", true}},
       [](const auto& s) { return !s.pause_metered && s.pause_battery; }, nullptr},
      {"set_delete_guard", {{"limit", 0}}, [](const auto& s) { return s.delete_guard == 0; }, nullptr},
      {"set_upload_limit", {{"kbps", 300}}, [](const auto& s) { return s.upload_limit_kbps == 300; },
       [] { return sync::UPLOAD_LIMIT.load() == 300 * 1024; }},
      {"set_download_limit", {{"kbps", 700}}, [](const auto& s) { return s.download_limit_kbps == 700; },
       [] { return sync::DOWNLOAD_LIMIT.load() == 700 * 1024; }},
      {"set_free_after", {{"days", 30}}, [](const auto& s) { return s.free_after_days == 30; }, nullptr},
      {"set_signed_ttl", {{"seconds", 7200}}, [](const auto& s) { return s.signed_ttl == 7200; }, nullptr},
  };
  // The copies start at the opposite of what the cases expect, so a setter that saves but forgets
  // its copy fails here instead of passing on a leftover value.
  upload::STRIP_META_ON = true;
  core::NOTIFICATIONS_ON = true;
  core::COPY_AFTER_UPLOAD = false;
  service::upload_routing().set_direct_upload_on(true);
  sync::LAST_APPLIED_LIMITS.forget();
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok) << c.command << ": " << reply.error;
    // These setters return a Status with no value, which reaches the page as null.
    EXPECT_TRUE(reply.value.is_null()) << c.command;
    EXPECT_TRUE(c.stored(settings())) << c.command;
    // An empty std::function tests as false; calling it would throw std::bad_function_call.
    if (c.applied) {
      EXPECT_TRUE(c.applied()) << c.command;
    }
  }
  // The guard limit 0 is passed on as a real value, not taken for "unset". One recheck in total
  // shows that only set_auto_pause_settings asked for it.
  EXPECT_EQ(record.guard, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(record.free_after_days, 30u);
  EXPECT_EQ(record.rechecks, 1);
  // The routing object is shared by the whole process and the set_direct_upload case left it off,
  // so it is turned on again for the tests that follow.
  service::upload_routing().set_direct_upload_on(true);
}

TEST_F(SettingCommands, AnUnreadableFileChangesNothingNotEvenTheRunningCopy) {
  break_settings();
  // Takes the raw text, since a file that does not parse cannot be compared through settings().
  const std::string broken = [&] {
    std::ifstream in(settings_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  upload::STRIP_META_ON = true;
  core::COPY_AFTER_UPLOAD = false;
  // Setters of pause, language and schedule are in the list too, because they must keep the same
  // rule: no load, no change.
  const std::pair<const char*, json> calls[] = {
      {"set_strip_meta", {{"on", false}}},       {"set_copy_after", {{"enabled", true}}},
      {"set_delete_guard", {{"limit", 5}}},      {"set_exclude", {{"patterns", {"*.tmp"}}}},
      {"set_free_after", {{"days", 3}}},         {"set_auto_pause_settings", {{"metered", true}, {"battery", true}}},
      {"set_paused", {{"paused", true}}},        {"set_language", {{"language", "de"}}},
      {"set_schedule", {{"on", true}, {"from", 1}, {"to", 2}, {"uploadKbps", 1}, {"downloadKbps", 1}}},
  };
  for (const auto& [command, args] : calls) {
    auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command;
    // The load error names a line of the file, so finding "line" in the reply shows that the
    // settings error's own text came through.
    EXPECT_NE(reply.error.find("line"), std::string::npos) << command << ": " << reply.error;
  }
  EXPECT_TRUE(upload::STRIP_META_ON.load());
  EXPECT_FALSE(core::COPY_AFTER_UPLOAD.load());
  EXPECT_FALSE(sync::PAUSED.load());
  // The set_language call asked for "de"; the language in use must still be the one from before.
  EXPECT_EQ(core::current_lang(), "ru");
  EXPECT_TRUE(record.guard.empty());
  EXPECT_TRUE(record.exclude.empty());
  EXPECT_EQ(record.rechecks, 0);
  // Compared byte for byte: a setter that replaced the broken file with defaults would destroy
  // what the user could still repair by hand.
  std::ifstream in(settings_file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
}

// Two writers at once (two pages, or a page and a worker): neither change reverts the other. A
// setter that read the file and saved it later would let the others' changes in between, and
// write over them: they come in at that very moment here.
TEST_F(SettingCommands, ConcurrentChangesBothSurvive) {
  ASSERT_TRUE(call("set_strip_meta", {{"on", true}}).ok);
  bool others_ran = false;
  auto others = [&] {
    // The exchange lets the body run once, whoever calls first. It also stops the two setters
    // below from starting it again if their own reads reach the hook.
    if (std::exchange(others_ran, true)) return;
    ASSERT_TRUE(set_download_limit(app, services, 1001));
    ASSERT_TRUE(set_strip_meta(app, false));
  };
  core::set_settings_read_hook(others);
  const Status uploaded = set_upload_limit(app, services, 40);
  // The hook is process-wide and refers to locals of this test, so it is removed before the
  // ASSERT, which could return early and leave it dangling.
  core::set_settings_read_hook(nullptr);
  ASSERT_TRUE(uploaded);
  // If the hook did not fire during the upload setter, the other two changes are made now; if it
  // did, this call does nothing. The checks below hold in both cases.
  others();
  auto s = settings();
  EXPECT_EQ(s.upload_limit_kbps, 40u);
  EXPECT_EQ(s.download_limit_kbps, 1001u);
  EXPECT_FALSE(s.strip_meta);
  // The last set_strip_meta left the shared copy off.
  upload::STRIP_META_ON = true;
}

TEST_F(SettingCommands, ValuesAreClampedAndCleanedAsStored) {
  struct Ttl {
    std::uint64_t sent, stored;
  };
  // Below the range 60 becomes 3600, above it 10000000 becomes 2592000 (30 days of 86400 seconds),
  // and the two ends themselves pass unchanged.
  for (const Ttl& c : {Ttl{60, 3600}, Ttl{10'000'000, 2'592'000}, Ttl{3600, 3600}, Ttl{2'592'000, 2'592'000}}) {
    ASSERT_TRUE(call("set_signed_ttl", {{"seconds", c.sent}}).ok);
    EXPECT_EQ(settings().signed_ttl, c.stored) << c.sent;
  }

  // 400 is stored as 365. Sending 400 again is compared after clamping, 365 with 365, so it counts
  // as no change; a comparison with the raw number would start a pass on each save.
  ASSERT_TRUE(call("set_free_after", {{"days", 400}}).ok);
  EXPECT_EQ(settings().free_after_days, 365u);
  ASSERT_TRUE(call("set_free_after", {{"days", 400}}).ok);  // the same again: no new pass
  EXPECT_EQ(record.free_space_passes, 1);
  // Going from 365 to 0 is a change like any other, so a second pass is asked for and the worker
  // is given 0.
  ASSERT_TRUE(call("set_free_after", {{"days", 0}}).ok);
  EXPECT_EQ(record.free_space_passes, 2);
  EXPECT_EQ(record.free_after_days, 0u);

  // Five patterns go in and three come out: the empty and the blank one are dropped, while "*.psd"
  // appears twice because trimming makes the first equal to the last and repeats are kept.
  auto exclude = call("set_exclude", {{"patterns", {"  *.psd  ", "", "   ", "node_modules", "*.psd"}}});
  ASSERT_TRUE(exclude.ok) << exclude.error;
  EXPECT_EQ(exclude.value, nlohmann::ordered_json({"*.psd", "node_modules", "*.psd"}));
  EXPECT_EQ(settings().exclude, (std::vector<std::string>{"*.psd", "node_modules", "*.psd"}));
  // The engine must get the cleaned list, the same one that was saved, not the patterns as typed.
  EXPECT_EQ(record.exclude.back(), settings().exclude);
  // The exchange checks that the engine was woken and also clears the shared flag, so it cannot
  // carry over into a later check.
  EXPECT_TRUE(sync::WAKE.exchange(false));
  // U+3000 is the ideographic space, so trimming has to know more than ASCII blanks. With nothing
  // left the reply is an empty array, not null.
  auto blank = call("set_exclude", {{"patterns", {"", "\u3000\t"}}});
  ASSERT_TRUE(blank.ok);
  EXPECT_EQ(blank.value, nlohmann::ordered_json::array());

  // Argument kinds are checked before any body runs.
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"set_copy_after", {{"enabled", "true"}}},
           {"set_delete_guard", {{"limit", -1}}},
           {"set_delete_guard", {{"limit", 4294967296}}},
           {"set_signed_ttl", {{"seconds", 3600.5}}},
           {"set_auto_pause_settings", {{"metered", true}}},
       }) {
    // Refused in turn: a string for a bool, a negative number, 4294967296 (one more than a
    // std::uint32_t holds), a fraction, and a call with one of its two switches left out.
    EXPECT_FALSE(call(command, args).ok) << command << " " << args;
  }
  EXPECT_EQ(record.rechecks, 0);
}

TEST_F(SettingCommands, ScreenshotSettingsSaveOnlyWhatTheShortcutServiceTook) {
  // Pairs a subfolder as typed with the one stored. Blanks, "!" and the outer slashes go, an
  // overlong name is cut, and "///" ends up empty; letters of other scripts and number signs such
  // as Ⅻ and ² stay.
  struct Case {
    const char* subfolder;
    const char* stored;
  };
  // Must outlive the table below, which keeps only the pointer from c_str().
  const std::string hundred(100, 'a');
  const Case cases[] = {
      {" /Скриншоты 2024/май!/ ", "Скриншоты2024/май"},
      {hundred.c_str(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"///", ""},
      {"shots_1-2/Ⅻ/²", "shots_1-2/Ⅻ/²"},
  };
  for (const auto& c : cases) {
    auto reply = call("set_shot_settings", {{"hotkey", "Ctrl+Shift+S"}, {"domain", "  img.example  "}, {"subfolder", c.subfolder}});
    ASSERT_TRUE(reply.ok) << reply.error;
    auto s = settings();
    EXPECT_EQ(s.shot_subfolder, c.stored) << c.subfolder;
    EXPECT_EQ(s.shot_domain, "img.example");
    EXPECT_EQ(s.shot_hotkey, "Ctrl+Shift+S");
  }
  // Four saves of the same combination leave one entry, so registering replaces the earlier set
  // instead of adding to it.
  EXPECT_EQ(hotkey_entries().size(), 1u);

  // The clipboard's combination is the one asked for: refused, and the file stays as it was.
  save([](core::Settings& s) { s.clip_hotkey = "Ctrl+Alt+V"; });
  auto before = settings();
  auto refused = call("set_shot_settings", {{"hotkey", "ctrl+alt+v"}, {"domain", "x"}, {"subfolder", "y"}});
  ASSERT_FALSE(refused.ok);
  // The screenshot combination is registered first, so the stored clipboard one is the second and
  // gets refused. That is why the text shows the stored spelling, not the "ctrl+alt+v" that was
  // sent.
  EXPECT_EQ(refused.error, "Не удалось назначить сочетание Ctrl+Alt+V: это сочетание уже занято другим действием");
  EXPECT_EQ(settings(), before);
}

TEST_F(SettingCommands, ClipboardSettingsSaveOnlyWhatTheShortcutServiceTook) {
  // Only written to the file, not registered. The setter below has to read it from there and
  // register it beside the new one, which gives the two entries.
  save([](core::Settings& s) { s.shot_hotkey = "Ctrl+Shift+S"; });
  auto reply = call("set_clip_settings", {{"hotkey", "Ctrl+Alt+V"}, {"subfolder", " /notes 1/ "}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(settings().clip_hotkey, "Ctrl+Alt+V");
  EXPECT_EQ(settings().clip_sub, "notes1");
  // An ASSERT, because the next check but one indexes the second entry.
  ASSERT_EQ(hotkey_entries().size(), 2u);
  EXPECT_EQ(hotkey_entries()[1].action, "clip");

  // No combination: only the screenshot's stays registered.
  reply = call("set_clip_settings", {{"hotkey", ""}, {"subfolder", "clipboard"}});
  ASSERT_TRUE(reply.ok) << reply.error;
  ASSERT_EQ(hotkey_entries().size(), 1u);
  EXPECT_EQ(hotkey_entries()[0].action, "shot");

  // The screenshot's own combination: refused, and nothing is saved.
  auto before = settings();
  auto refused = call("set_clip_settings", {{"hotkey", "shift+ctrl+s"}, {"subfolder", "other"}});
  ASSERT_FALSE(refused.ok);
  // Here the new clipboard combination is the second to be registered, so the text shows it as
  // sent. It clashes with "Ctrl+Shift+S" although case and the order of the modifiers differ.
  EXPECT_EQ(refused.error, "Не удалось назначить сочетание shift+ctrl+s: это сочетание уже занято другим действием");
  EXPECT_EQ(settings(), before);
}

// On a Wayland session the shortcut layer refuses every combination: both setters give its text
// to the settings page and save nothing, while turning the combinations off still saves.
TEST_F(SettingCommands, ASessionWithoutKeyGrabsRefusesBothCombinationsWithTheLayersText) {
  shortcuts.session_refusal =
      fail("Глобальные сочетания клавиш недоступны в сеансе Wayland", FailureKind::Unavailable);
  auto before = settings();
  auto shot = call("set_shot_settings", {{"hotkey", "Ctrl+Shift+S"}, {"domain", ""}, {"subfolder", "shots"}});
  ASSERT_FALSE(shot.ok);
  // The reply names the combination and then repeats the layer's own text, so the user learns the
  // reason and not just that it failed.
  EXPECT_EQ(shot.error, "Не удалось назначить сочетание Ctrl+Shift+S: Глобальные сочетания клавиш недоступны в сеансе Wayland");
  auto clip = call("set_clip_settings", {{"hotkey", "Ctrl+Alt+V"}, {"subfolder", "notes"}});
  ASSERT_FALSE(clip.ok);
  EXPECT_EQ(clip.error, "Не удалось назначить сочетание Ctrl+Alt+V: Глобальные сочетания клавиш недоступны в сеансе Wayland");
  EXPECT_EQ(settings(), before);
  EXPECT_TRUE(hotkey_entries().empty());

  // An empty combination leaves nothing to register, so the layer's refusal is not met and the
  // subfolder is saved.
  ASSERT_TRUE(call("set_shot_settings", {{"hotkey", ""}, {"domain", ""}, {"subfolder", "shots"}}).ok);
  ASSERT_TRUE(call("set_clip_settings", {{"hotkey", ""}, {"subfolder", "notes"}}).ok);
  EXPECT_EQ(settings().shot_subfolder, "shots");
  EXPECT_EQ(settings().clip_sub, "notes");
}

// The seams are looked at before the save. In the other order the file would hold a value that the
// engine never received, while the page was told the change had failed.
TEST_F(SettingCommands, AnEngineSeamNotYetConnectedRefusesBeforeAnythingIsSaved) {
  services.engine.set_delete_guard_limit = nullptr;
  services.engine.apply_exclude_patterns = nullptr;
  services.auto_pause_recheck = nullptr;
  auto before = settings();
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"set_delete_guard", {{"limit", 3}}},
           {"set_exclude", {{"patterns", {"a"}}}},
           {"set_auto_pause_settings", {{"metered", false}, {"battery", false}}},
       }) {
    auto reply = call(command, args);
    ASSERT_FALSE(reply.ok) << command;
    EXPECT_NE(reply.error.find("ещё не подключена"), std::string::npos) << reply.error;
  }
  EXPECT_EQ(settings(), before);
}

}  // namespace
}  // namespace vt::commands
