/*
 * Builds the normal client, runs its main loop and stops sync afterwards. run() allocates a
 * Client, sets hooks that reach it by reference and asks for a shell; a launch forwarded to a
 * running instance returns before connect_services. Otherwise connect_services makes the services
 * and the callbacks between them, and the setup hook later starts sync, monitor, tray and workers
 * through setup_services. Parts share raw pointers and references into the Client, so it must keep
 * its address, and a service must exist before code copies its pointer. Other threads read window
 * state by posting work to the main loop and waiting briefly.
 */
#include "desktop/core/lib/startup/startup.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <future>
#include <memory>
#include <thread>

#include "base/build_settings.h"
#include "desktop/commands/about/open_commands.h"
#include "desktop/commands/dispatcher/dispatcher.h"
#include "desktop/commands/dispatcher/engine_seams.h"
#include "desktop/commands/settings/hotkeys.h"
#include "desktop/commands/settings/pause_commands.h"
#include "desktop/config/shell_config.h"
#include "desktop/core/app/app.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/account_settings/account_settings.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/lib/launch/second_launch.h"
#include "desktop/core/lib/launch/setup_hook.h"
#include "desktop/core/lib/launch/start_failure.h"
#include "desktop/core/lib/quit/quit.h"
#include "desktop/core/lib/startup/sync_roots.h"
#include "desktop/core/update/update_worker.h"
#include "desktop/shell/link_copy/link_copy.h"
#include "desktop/shell/screenshot/clipboard_upload.h"
#include "desktop/shell/screenshot/qr_request.h"
#include "desktop/shell/screenshot/quick_worker.h"
#include "desktop/shell/screenshot/shot_capture.h"
#include "desktop/shell/screenshot/shot_host.h"
#include "desktop/shell/screenshot/shot_scheme.h"
#include "desktop/shell/send/send_window.h"
#include "desktop/shell/tray/tray_icon.h"
#include "desktop/shell/tray/tray_popup.h"
#include "desktop/shell/tray/tray_refresh.h"
#include "desktop/shell/verbs/shell_menu.h"
#include "desktop/sync/bandwidth_schedule/bandwidth_schedule.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/folder_mount/folder_mount.h"
#include "desktop/sync/local_changes/local_change_parts.h"
#include "desktop/sync/mirror/mirror_parts.h"
#include "desktop/sync/monitor/monitor.h"
#include "desktop/sync/server_to_folder/apply_changes.h"
#include "desktop/sync/uploads/local_pass.h"
#include "desktop/upload/resumable/resumable.h"
#include "pages/ui_pages.h"
#include "platform/cloud_files/cloud_files.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/screen_capture.h"
#include "webshell/autostart.h"
#include "webshell/clipboard.h"
#include "webshell/dialogs.h"
#include "webshell/opener.h"
#include "webshell/shell.h"
#include "webshell/shortcuts.h"
#include "webshell/tray.h"

namespace vt::core {
namespace {

// Everything the running client holds. It lives until the process ends: the workers it starts
// have no stop and may still run while the process exits.
struct Client {
  // Made once the launch is known to be the first, so that a forwarded launch hands over at once.
  std::unique_ptr<platform::Notifications> notifications;
  // The members below start empty: the shell is assigned in run(), most services in
  // connect_services, and the monitor and the tray refresh loop during setup. Callbacks that can
  // run before their object exists have to check for null.
  App app{platform::system_known_folders(), key_store()};
  std::unique_ptr<webshell::Shell> shell;
  std::unique_ptr<webshell::Clipboard> clipboard;
  std::unique_ptr<webshell::Opener> opener;
  std::unique_ptr<webshell::Tray> tray;
  std::unique_ptr<shell::TrayWindows> tray_windows;
  std::unique_ptr<shell::TrayPopup> tray_popup;
  std::unique_ptr<shell::TrayRefreshLoop> tray_refresh_loop;
  std::unique_ptr<webshell::Autostart> autostart;
  std::unique_ptr<webshell::GlobalShortcuts> shortcuts;
  std::unique_ptr<webshell::Dialogs> dialogs;
  std::unique_ptr<platform::ScreenCapture> screen_capture;
  std::shared_ptr<platform::LocalCloudFiles> cloud_files;
  std::unique_ptr<sync::Monitor> monitor;
  commands::PageServices page_services;
  VerbActions verbs;
  // The callback holds this Client's address and reads the verbs when a launch is handled, not
  // when the queue is built. So the verbs can be filled in later, but the Client must not be
  // copied or moved.
  SecondLaunchQueue second_launches{[this](const Arguments& args) { on_second_instance(app, verbs, args); }};
};

// Reachable for the whole life of the process (the leak checker sees it as in use).
Client* RUNNING_CLIENT = nullptr;

// The error_code overload doesn't throw, for instance when the current folder has been deleted;
// the result is then an empty string.
std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// Window event kinds without a case become Other, which on_window_event lets pass with the default
// handling.
WindowEventType event_type(webshell::WindowEventKind kind) {
  switch (kind) {
    case webshell::WindowEventKind::CloseRequested: return WindowEventType::CloseRequested;
    case webshell::WindowEventKind::Focused: return WindowEventType::FocusGained;
    case webshell::WindowEventKind::Unfocused: return WindowEventType::FocusLost;
    default: return WindowEventType::Other;
  }
}

void show_main_window(webshell::Shell& shell) {
  auto window = shell.window("main");
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->focus();
}

Failure window_missing(const std::string& label) {
  return fail(tr("Окно {label} не найдено", {{"label", label}}), FailureKind::NotFound);
}

// A refresh reads the settings and may ask the key store: never on the main thread.
void refresh_tray_later(Client& client) {
  // The outer task returns to the caller at once, and the blocking work runs through run_blocking
  // inside it. Only the client's address is captured, so the tray pointer is read when the refresh
  // runs.
  client.app.runtime.spawn([&client] {
    (void)client.app.runtime.run_blocking([&client] { shell::tray_refresh(client.app, client.tray.get()); });
  });
}

// The tray popup and what its actions reach.
void connect_tray(Client& client) {
  App& app = client.app;
  client.tray_windows = shell::shell_tray_windows(*client.shell);
  // Built from *client.tray_windows, so the line above has to come first. The actions start empty
  // and are filled through the reference below, which points into the heap object and so stays
  // valid.
  client.tray_popup = std::make_unique<shell::TrayPopup>(shell::TrayPopup{app, *client.tray_windows, {}});
  shell::TrayActions& actions = client.tray_popup->actions;
  actions.open_folder = [&client] { return commands::open_in_explorer(client.app, client.page_services); };
  actions.set_paused = [&client](bool paused) { return commands::apply_paused(client.app, client.page_services, paused); };
  actions.schedule_send_window = [&client] { shell::schedule_send_window(client.app); };
  // The popup gets its moment to close before the picture is taken.
  actions.start_screenshot = [&app] { shell::start_quick_worker(app, [&app] { shell::shot_start_delayed(app); }); };
  // The shell's quit is passed as a callback, so quit_client decides when the loop is told to end.
  // The signal handler and the update installer's exit take the same route.
  actions.quit = [&client] { quit_client(client.app, [&client] { client.shell->quit(); }); };
  client.page_services.tray_popup = client.tray_popup.get();
  // Page commands refresh the tray through this callback, which keeps the settings and key store
  // reads off their thread.
  client.page_services.tray_refresh = [&client] { refresh_tray_later(client); };
}

// The monitors and the pointer as GTK knows them, read on the main thread for the capture thread;
// a loop that has ended never answers, and then the capture keeps the whole picture.
platform::SessionLayout session_layout(App& app, webshell::Shell& shell) {
  // Until connect_services has set run_on_main there is no way to ask the main loop, so the layout
  // stays empty.
  if (!app.run_on_main) return {};
  // Shared between this thread and the queued work: if the wait below times out, a late answer
  // still writes to a live promise. The shared pointer also keeps the lambda copyable, which
  // std::function requires and a promise by itself would not allow.
  auto answer = std::make_shared<std::promise<platform::SessionLayout>>();
  auto layout = answer->get_future();
  app.run_on_main([answer, &shell] {
    platform::SessionLayout read;
    for (const webshell::Monitor& monitor : shell.monitors()) {
      // Negative sizes are raised to 0 before the cast; a width of -1 would otherwise become
      // 4294967295.
      read.monitors.push_back({monitor.area.position.x, monitor.area.position.y,
                               static_cast<std::uint32_t>(std::max(monitor.area.size.width, 0)),
                               static_cast<std::uint32_t>(std::max(monitor.area.size.height, 0))});
    }
    // The pointer stays unset when its position can't be read; the monitors are still delivered.
    if (auto pointer = shell.cursor_position()) read.pointer = std::pair{pointer->x, pointer->y};
    answer->set_value(std::move(read));
  });
  // Waiting on the main thread would hold up the loop that has to answer, so this belongs on
  // another thread. After two seconds the caller gets an empty layout.
  if (layout.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return {};
  return layout.get();
}

// The screenshot overlay, the capture and the clipboard of the quick uploads; the hotkeys and the
// QR verb start them.
void connect_screenshots(Client& client) {
  webshell::Shell& shell = *client.shell;
  App& app = client.app;
  client.screen_capture = platform::make_screen_capture([&app, &shell] { return session_layout(app, shell); });
  shell::ShotHost host;
  host.capture = client.screen_capture.get();
  host.clipboard = client.clipboard.get();
  // Returns whether there was an overlay to close, so a caller can tell a real close from a call
  // with no overlay on the screen.
  host.close_overlay = [&shell] {
    auto window = shell.window(shell::kShotWindow);
    if (!window) return false;
    (void)window->destroy();
    return true;
  };
  host.open_overlay = [&shell](const platform::ScreenRect& monitor) -> Status {
    // Only a failed creation is reported. Position, size and fullscreen are requested in that
    // order, so the window is placed on the chosen monitor before it fills the screen; their
    // failures are ignored.
    auto window = shell.create_window(shell::shot_window_record());
    if (!window) return window.error();
    (void)window->set_outer_position({monitor.left, monitor.top});
    (void)window->set_inner_size({static_cast<int>(monitor.width), static_cast<int>(monitor.height)});
    (void)window->fullscreen();
    return ok();
  };
  host.show_and_focus = [&shell](const std::string& label) {
    auto window = shell.window(label);
    if (!window) return;
    (void)window->show();
    (void)window->focus();
  };
  host.destroy = [&shell](const std::string& label) {
    if (auto window = shell.window(label)) (void)window->destroy();
  };
  // Everything in the host must be set by now, because it is moved away here.
  shell::set_shot_host(std::move(host));
  client.page_services.quick.take_screenshot = [&app] { shell::spawn_shot_thread(app); };
  client.page_services.quick.upload_clipboard = [&app] { shell::upload_clipboard(app); };
  // The cloud-files pointer is copied now, not read at call time, so client.cloud_files must
  // already be made. The path is copied into the worker's lambda because the argument is a
  // reference that may end before the worker does.
  client.verbs.request_qr = [&app, cloud_files = client.cloud_files.get()](const std::string& path) {
    shell::start_quick_worker(app, [&app, cloud_files, path] { shell::request_qr(app, cloud_files, path); });
  };
}

// The services that exist once GTK runs, wired into the application handle.
void connect_services(Client& client) {
  webshell::Shell& shell = *client.shell;
  App& app = client.app;
  client.clipboard = webshell::make_gtk_clipboard();
  client.opener = webshell::make_xdg_opener(platform::system_launcher());
  client.tray = webshell::make_desktop_tray(std::string(build::kIdentifier), std::string(build::kProductName));
  client.notifications = platform::make_libnotify_notifications();

  app.notifications = client.notifications.get();
  // This callback and those below hold a reference to the shell object itself, so client.shell
  // must not be replaced once they are set.
  app.emit_to = [&shell](const std::string& window, const std::string& event, const nlohmann::json& payload) {
    shell.emit_to(window, event, payload);
  };
  app.show_main = [&shell] { show_main_window(shell); };
  app.run_on_main = [&shell](std::function<void()> work) { shell.run_on_main_thread(std::move(work)); };
  app.write_clipboard = [&client](const std::string& text) { return client.clipboard->write_text(text); };
  app.shell_open = [&client](const std::string& target) { return webshell::shell_open(*client.opener, target); };
  // One cloud-files layer for every user of the sync folders' records in this process.
  client.cloud_files = platform::make_local_cloud_files({cloud_files_state_dir()});
  // Given the layer made above, so unregistering a sync folder works on the same records as the
  // engine and the page commands.
  app.unregister_sync_root = sync_root_unregisterer(client.cloud_files);
  connect_account_settings(app);

  client.autostart = webshell::make_autostart(platform::system_registry(), webshell::default_autostart_places());
  client.shortcuts = webshell::make_x11_shortcuts();
  client.dialogs = webshell::make_gtk_dialogs();
  commands::PageServices& services = client.page_services;
  services.autostart = client.autostart.get();
  services.shortcuts = client.shortcuts.get();
  services.opener = client.opener.get();
  services.dialogs = client.dialogs.get();
  services.cloud_files = client.cloud_files.get();
  services.file_actions = client.cloud_files.get();
  services.engine = commands::engine_seams();
  // The monitor is started during setup, after this callback is made; until then a recheck does
  // nothing.
  services.auto_pause_recheck = [&client] {
    if (client.monitor) client.monitor->recheck();
  };
  // Comes after the tray and the page services are made, since it builds the popup and stores its
  // pointer and the refresh callback in those services.
  connect_tray(client);
  client.shortcuts->set_handler(commands::global_shortcut_handler(services, *app.clock));
  // The parts are gathered in a local value, each fill function adding its share, and handed over
  // whole by set_engine_parts. That must be done before setup calls sync_start, and a part filled
  // after the move would not reach the engine.
  sync::EngineParts parts = sync::engine_parts();
  parts.cloud_files = client.cloud_files.get();
  parts.file_actions = client.cloud_files.get();
  parts.apply_bandwidth_schedule = [](const Settings& settings) { sync::apply_bandwidth_schedule(settings); };
  sync::fill_local_change_parts(parts);
  sync::fill_apply_parts(parts);
  sync::fill_mount_parts(parts, client.cloud_files);
  sync::fill_upload_parts(parts);
  upload::fill_resumable_upload_part(parts);
  sync::fill_mirror_parts(parts);
  sync::set_engine_parts(std::move(parts));
  // The request is moved along to the thread, while the cloud-files pointer is copied now and so
  // needs the layer to exist already.
  client.verbs.spawn_copy_links = [&app, cloud_files = client.cloud_files.get()](LinkCopyRequest request) {
    shell::spawn_copy_links_thread(app, cloud_files, std::move(request));
  };
  client.verbs.send_from_args = [&app](const std::string& path) { shell::send_from_args(app, path); };
  // Some forty small files and keys: written off the main thread; the registrations take turns.
  app.shell_menu_register = [&app] { app.runtime.spawn([&app] { shell::shell_menu_register(app); }); };
  shell::SendWindowHost send_host;
  send_host.exists = [&shell] { return shell.window(shell::kSendWindow).has_value(); };
  // Turns the created window into a plain Status: the caller learns of success or the error and
  // finds the window by its label later.
  send_host.create = [&shell]() -> Status {
    auto created = shell.create_window(shell::send_window_record());
    if (!created) return created.error();
    return ok();
  };
  send_host.raise = [&shell] {
    auto window = shell.window(shell::kSendWindow);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->focus();
  };
  // Asked from the run's thread; the window's state is read on the main thread.
  send_host.focused = [&shell]() -> Result<bool> {
    // The same pattern as in session_layout: the shared promise outlives a timed-out wait, so a
    // late answer from the main loop does no harm.
    auto answer = std::make_shared<std::promise<Result<bool>>>();
    auto future = answer->get_future();
    shell.run_on_main_thread([&shell, answer] {
      auto window = shell.window(shell::kSendWindow);
      // Each branch returns right after answering, because a second set_value on the same promise
      // throws std::future_error.
      if (!window) return answer->set_value(fail("no send window"));
      auto state = window->state();
      if (!state) return answer->set_value(state.error());
      answer->set_value(state->focused);
    });
    // A loop that has ended never answers.
    if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return fail("no answer");
    return future.get();
  };
  shell::set_send_window_host(std::move(send_host));
  // Last, because it copies the clipboard and cloud-files pointers made above and adds the QR verb
  // to client.verbs, which setup_services later copies.
  connect_screenshots(client);
}

// Packs the start-up steps as callbacks for setup_app, which decides which of them run and when.
// It dereferences client.shell and copies client.verbs, so the shell must be assigned and
// connect_services finished before it is called.
SetupServices setup_services(Client& client) {
  App& app = client.app;
  webshell::Shell& shell = *client.shell;
  SetupServices services;
  services.create_main_window = [&shell]() -> Status {
    const webshell::WindowRecord* record = shell.window_record("main");
    // A configuration without a record for "main" counts as success: there is no window to create.
    if (!record) return ok();
    auto created = shell.create_window(*record);
    if (!created) return created.error();
    return ok();
  };
  services.app_data_dir = [&app]() -> std::optional<std::filesystem::path> {
    // Without a roaming folder the result is nullopt, not a path relative to the current folder.
    auto roaming = app.folders.roaming_app_data();
    if (!roaming) return std::nullopt;
    return *roaming / std::string(build::kIdentifier);
  };
  services.create_tray_icon = [&client]() {
    // The click handler reads the popup through the client on each event, so connect_tray must
    // have made it before the icon can be clicked.
    return shell::create_tray_icon(client.app, *client.tray, shell::default_window_icon(*client.shell->config().pages),
                                   [&client](const std::string&, const webshell::TrayEvent& event) {
                                     shell::on_tray_click(*client.tray_popup, *client.app.clock, event);
                                   });
  };
  services.sync_start = [&app] { sync::sync_start(app); };
  services.start_monitor = [&client] {
    sync::MonitorServices monitor_services = sync::system_monitor_services();
    // Refreshes directly on the thread that calls it, unlike the page services' callback, which
    // goes through the runtime.
    monitor_services.tray_refresh = [&client] { shell::tray_refresh(client.app, client.tray.get()); };
    // Kept in the client so that auto_pause_recheck finds it; from this assignment on, its
    // rechecks have an effect.
    client.monitor = sync::start_monitor(client.app, std::move(monitor_services));
  };
  services.start_tray_refresh = [&client] {
    client.tray_refresh_loop = std::make_unique<shell::TrayRefreshLoop>(client.app, client.tray.get());
  };
  services.register_hotkeys = [&client](const std::string& shot, const std::string& clip) {
    return commands::register_hotkeys(client.shortcuts.get(), shot, clip);
  };
  // std::ref is needed because std::thread copies its arguments and the worker must use the one
  // shared App. The thread is detached, which the never-freed Client makes possible.
  services.start_update_worker = [&app] { std::thread(update_worker_thread, std::ref(app)).detach(); };
  services.shell_menu_register = [&app] {
    if (app.shell_menu_register) app.shell_menu_register();
  };
  services.verbs = client.verbs;
  services.running_version = shell.config().version;
  services.packaged = IS_PACKAGED;
  return services;
}

}  // namespace

// The order is fixed: hooks first, as Shell::create takes them; then the shell, which tells
// whether this launch was forwarded; then the services, which need the shell; then the loop. The
// result is the process's exit code.
int run(const Arguments& args) {
  // A packaged build would also ask whether its startup task started it; this one never is.
  LaunchVerbs launch = parse_launch_verbs(args, /*startup_task=*/IS_PACKAGED);

  // Never freed: detached workers reach it until the process is gone.
  RUNNING_CLIENT = new Client;
  Client& c = *RUNNING_CLIENT;

  // The hooks are written while c.shell is still null. They hold the client by reference and look
  // the shell up on each event, so they work once it has been assigned below.
  webshell::ShellHooks hooks;
  hooks.commands = commands::invoke_handler(c.app, c.page_services);
  hooks.schemes[shell::kShotScheme] = [](const std::string&) -> Result<webshell::SchemeResource> {
    return shell::shot_protocol();
  };
  hooks.window_events = [&c](const webshell::WindowEvent& event) {
    WindowOps ops;
    ops.hide = [&c](const std::string& label) -> Status {
      auto window = c.shell->window(label);
      if (!window) return window_missing(label);
      return window->hide();
    };
    // A missing window is an error, not "false", so on_window_event neither takes it for visible
    // nor notes a hide time for it.
    ops.is_visible = [&c](const std::string& label) -> Result<bool> {
      auto window = c.shell->window(label);
      if (!window) return window_missing(label);
      auto state = window->state();
      if (!state) return state.error();
      return state->visible;
    };
    ops.minimize = [&c](const std::string& label) -> Status {
      auto window = c.shell->window(label);
      if (!window) return window_missing(label);
      return window->minimize();
    };
    ops.notification_area_running = [&c] { return !c.tray || c.tray->notification_area_running(); };
    // A close request on "main" gives true and becomes PreventDefault, so the window is hidden and
    // kept; one on the send window gives false and closes normally.
    bool keep = on_window_event(ops, *c.app.clock, event.label, event_type(event.kind));
    return keep ? webshell::WindowEventResult::PreventDefault : webshell::WindowEventResult::Default;
  };
  // The launch is captured by value. Setup relies on being called after c.shell is assigned and
  // connect_services is done, as setup_services uses both.
  hooks.setup = [&c, launch] {
    Status set_up = setup_app(c.app, launch, setup_services(c));
    // Second launches are released only after a successful setup, when the windows and services
    // their verbs use are in place.
    if (set_up) c.second_launches.setup_done();
    // Once the engine may have started: from here a signal ends the client in order.
    if (set_up) quit_on_signals([&c] { quit_client(c.app, [&c] { c.shell->quit(); }); });
    // An update's installer, once started, replaces the program: the same orderly end.
    c.app.quit_program = [&c] { quit_client(c.app, [&c] { c.shell->quit(); }); };
    return set_up;
  };

  webshell::SingleInstanceSetup single_instance;
  // Holds this launch's arguments and folder, which are what a running instance receives if the
  // launch is forwarded.
  single_instance.own_launch = {args, current_folder()};
  single_instance.on_second_instance = [&c](webshell::ForwardedLaunch forwarded) {
    c.second_launches.arrive(std::move(forwarded.args));
  };

  auto config = config::create_context_on_big_stack(webshell::pages::ui_pages());
  if (!config) return configuration_failed(std::cerr, config.error());

  auto started = webshell::Shell::create(config->shell, std::move(hooks), std::move(single_instance));
  if (!started) return client_failed_to_start(std::cerr, started.error());
  // Another instance has taken the launch, so this is a success: the process ends without making
  // services or starting the engine.
  if (started->forwarded()) return 0;
  c.shell = std::move(started->shell);
  // Must come before the loop runs, since setup and the window events use what is wired here.
  connect_services(c);

  auto ran = c.shell->run();
  // Also correct when setup failed before making the loop object, as resetting an empty pointer
  // does nothing.
  c.tray_refresh_loop.reset();  // its last refresh would reach a tray without a main loop
  // Nothing is on the screen any more: an engine that a command still running started after
  // the quit's stop (a folder move, a sign-in) is stopped here, so the folder is given back
  // by this process and not by its watchdog.
  sync::sync_stop(c.app, sync::Unregister::No);
  // Looked at only after the refresh loop and the engine have been stopped, so a failed run gets
  // the same cleanup as a normal end.
  if (!ran) return client_failed_to_start(std::cerr, ran.error());
  return 0;
}

}  // namespace vt::core
