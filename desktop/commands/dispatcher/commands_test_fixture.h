// Test support: the real dispatcher over an application in a private folder, with the real
// autostart layer (a hive registry and an autostart folder of the test's own), the real opener
// over a launcher that records argument vectors, the cloud-files layer in the folder, and the
// engine's and quick uploads' seams connected to recorders a test reads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/commands/dispatcher/dispatcher.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/tray/tray_windows_fake.h"
#include "desktop/sync/bandwidth_schedule/bandwidth_schedule.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/tables/engine_flags.h"
#include "platform/cloud_files/cloud_files.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"
#include "platform/notifications_fake.h"
#include "platform/registry.h"
#include "webshell/autostart.h"
#include "webshell/dialogs_fake.h"
#include "webshell/opener_fake.h"
#include "webshell/shortcuts_fake.h"

namespace vt::commands::testing {

namespace fs = std::filesystem;

// What the engine seams were told.
struct EngineRecord {
  // Taken by every recorder behind services.engine, since command bodies may run as tasks of the
  // runtime. A test that reads these fields while such work may still be going on takes it as
  // well.
  std::mutex mutex;
  std::vector<std::string> domains;             // the index's domains
  std::vector<std::string> forgotten;           // forget_domain
  std::vector<std::vector<std::string>> hidden; // apply_hidden_domains
  std::vector<std::vector<std::string>> exclude;
  std::vector<std::uint32_t> guard;
  // Swapped, not just set: the seam returns the value it replaces. From the initial 0, setting 30
  // returns 0, and then setting 7 returns 30.
  std::uint32_t free_after_days = 0;
  int free_space_passes = 0;
  std::vector<std::string> marked, unmarked;
  std::optional<fs::path> root;
  int rechecks = 0, tray_refreshes = 0, shots = 0, clips = 0;
};

// Each test gets its own folder, fakes, app and router. The member initializers run before the
// constructor body, so the router already exists when the body fills services; the router was
// given that same object by reference.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    folders.roaming = temp.path() / "roaming";
    folders.home = temp.path() / "home";
    fs::create_directories(*folders.home);
    registry = platform::open_hive_registry({(temp.path() / "hkcu").string(), (temp.path() / "hklm").string()});
    autostart = webshell::make_autostart(
        *registry, {(temp.path() / "bin" / "vtcdn-desktop").string(), (temp.path() / "autostart").string()});
    opener = webshell::make_xdg_opener(launcher);
    // One layer object plays both roles below, cloud files and file actions, so the services and
    // an engine started by a command act on the same state folder.
    layer = platform::make_local_cloud_files({temp.path() / "cloud-state"});
    app.notifications = &notifications;
    app.clock = &clock;
    app.unregister_sync_root = [this](const std::string& id) { unregistered.push_back(id); };
    app.shell_menu_register = [this] { ++menu_registrations; };

    services.autostart = autostart.get();
    services.shortcuts = &shortcuts;
    services.opener = opener.get();
    services.dialogs = &dialogs;
    services.cloud_files = layer.get();
    services.file_actions = layer.get();
    services.time_zone = &zone;
    services.auto_pause_recheck = [this] { ++record.rechecks; };
    services.tray_refresh = [this] { ++record.tray_refreshes; };
    EngineSeams& e = services.engine;
    e.indexed_domains = [this] { std::lock_guard l(record.mutex); return record.domains; };
    e.forget_domain = [this](const std::string& d) { std::lock_guard l(record.mutex); record.forgotten.push_back(d); };
    e.apply_hidden_domains = [this](const std::vector<std::string>& d) { std::lock_guard l(record.mutex); record.hidden.push_back(d); };
    e.apply_exclude_patterns = [this](const std::vector<std::string>& p) { std::lock_guard l(record.mutex); record.exclude.push_back(p); };
    e.set_delete_guard_limit = [this](std::uint32_t v) { std::lock_guard l(record.mutex); record.guard.push_back(v); };
    e.exchange_free_after_days = [this](std::uint32_t v) { std::lock_guard l(record.mutex); return std::exchange(record.free_after_days, v); };
    e.request_free_space_pass = [this] { std::lock_guard l(record.mutex); ++record.free_space_passes; };
    e.mark_self_change = [this](const fs::path& p) { std::lock_guard l(record.mutex); record.marked.push_back(p.string()); };
    e.is_self_change = [this](const fs::path& p) { std::lock_guard l(record.mutex); record.unmarked.push_back(p.string()); return true; };
    e.sync_root = [this] { std::lock_guard l(record.mutex); return record.root; };
    services.quick.take_screenshot = [this] { ++record.shots; };
    services.quick.upload_clipboard = [this] { ++record.clips; };
    services.tray_popup = &tray_popup;

    // An engine started by a command connects its folder through the test's own layer.
    sync::EngineParts parts;
    parts.cloud_files = layer.get();
    parts.file_actions = layer.get();
    parts.apply_bandwidth_schedule = [this](const core::Settings& s) { sync::apply_bandwidth_schedule(s, clock, zone); };
    // This setting is process-wide, and parts holds a lambda that captures this fixture, which is
    // why the destructor replaces it with empty parts.
    sync::set_engine_parts(parts);

    // The language, the log and the three sync flags are process-wide, so without these resets
    // they would carry over from an earlier test of the same run.
    core::set_current_language("ru");
    core::clear_log();
    sync::PAUSED = false;
    sync::WAKE = false;
    sync::CURSOR_RESET = false;
  }

  // Runs while the members still exist, so the engine parts drop their pointers to layer, clock
  // and zone before those are destroyed.
  ~CommandsTest() override { sync::set_engine_parts({}); }

  // Calls `command` through the dispatcher as a page of "main" would and waits for its answer.
  webshell::Reply call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    // Shared with the responder's callback, so the promise lives until the answer is given, on
    // whichever thread that happens. It takes one answer: a second set_value throws
    // std::future_error.
    auto answer = std::make_shared<std::promise<webshell::Reply>>();
    auto reply = answer->get_future();
    webshell::Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.window = "main";
    invocation.origin = "app://localhost";
    router(invocation, webshell::Responder(command, [answer](webshell::Reply r) { answer->set_value(std::move(r)); }));
    // Blocks with no time limit; a command that never answers hangs the test here.
    return reply.get();
  }

  // Loads the settings anew on each call, so a test sees what a command has saved. A failed load
  // marks the test failed and yields default settings rather than stopping it.
  core::Settings settings() {
    auto loaded = core::load_settings(folders);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? *loaded : core::Settings{};
  }

  void save(const std::function<void(core::Settings&)>& edit) {
    // A failed ASSERT returns from save only; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(core::update_settings(folders, [&](core::Settings& s) -> Status {
      edit(s);
      return ok();
    }));
  }

  fs::path settings_file() { return *folders.roaming / "com.varnotek.cdn.desktop" / "settings.json"; }

  // A settings file that cannot be parsed.
  void break_settings() {
    // The constructor creates home but not roaming, so this folder may not exist yet.
    fs::create_directories(settings_file().parent_path());
    // The text stops after the first key, so it is not valid JSON. The stream is a temporary,
    // closed and flushed when the statement ends.
    std::ofstream(settings_file(), std::ios::trunc) << "{\"paused\": ";
  }

  std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    for (const auto& entry : core::log_entries()) texts.push_back(entry.level + " " + entry.text);
    return texts;
  }

  // Members are built from here down and destroyed in reverse order. The folder comes first so
  // that it outlives everything that keeps files in it.
  vt::testing::TempFolder temp{"vt-commands"};
  FakeClock clock;
  sync::FixedTimeZone zone{std::chrono::seconds(0)};
  platform::FakeKnownFolders folders;
  platform::FakeCredentials credentials;
  core::KeyStore keys{credentials, clock};
  platform::FakeNotifications notifications;
  std::unique_ptr<platform::Registry> registry;
  std::unique_ptr<webshell::Autostart> autostart;
  webshell::RecordingLauncher launcher;
  std::unique_ptr<webshell::Opener> opener;
  webshell::FakeShortcuts shortcuts;
  webshell::FakeDialogs dialogs;
  std::unique_ptr<platform::LocalCloudFiles> layer;
  EngineRecord record;
  std::vector<std::string> unregistered;
  int menu_registrations = 0;
  PageServices services;
  core::App app{folders, keys};
  shell::FakeTrayWindows tray_windows;
  shell::TrayPopup tray_popup{app, tray_windows, {}};
  // Last, because its initializer uses app and services: both must be constructed by then and must
  // outlive it.
  webshell::CommandRouter router = invoke_handler(app, services);
};

}  // namespace vt::commands::testing
