/*
 * Routes a process start to one of the uninstall modes or to run(), and carries out the uninstall
 * modes. The silent mode cleans up at once without a window, the launcher mode hands over to a
 * detached process, and the window mode runs a web shell of its own. The window mode's callbacks
 * share UNINSTALL_SHELL and read it at the moment they are called, so it is assigned after
 * Shell::create and before the loop runs. Once the loop has ended, the command threads are joined
 * before the exit code is chosen.
 */
#include "desktop/core/lib/startup/entry.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <unordered_set>

#include "desktop/config/shell_config.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/keystore/keystore.h"
#include "desktop/core/lib/launch/entry_switches.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/lib/launch/start_failure.h"
#include "desktop/core/lib/startup/startup.h"
#include "desktop/core/lib/startup/sync_roots.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/uninstall/uninstall_cleanup.h"
#include "desktop/shell/uninstall/uninstall_launcher.h"
#include "desktop/shell/uninstall/uninstall_sign_out.h"
#include "desktop/shell/uninstall/uninstall_window.h"
#include "desktop/shell/verbs/system_verbs.h"
#include "pages/ui_pages.h"
#include "webshell/autostart.h"
#include "webshell/single_instance.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/shell_exec.h"

namespace vt::core {
namespace {

// The services are filled with the real system's functions, then the cleanup runs on this thread.
// The exit code is 0 whatever the cleanup met, and a key that can't be forgotten doesn't stop it.
int silent_uninstall(bool forget_keys) {
  shell::CleanupServices services;
  services.remove_shell_verbs = shell::remove_system_shell_verbs;
  services.unregister_sync_root = sync_root_unregisterer();
  services.forget_api_key = [](const std::string& id) { (void)key_store().forget_api_key(id); };
  shell::silent_uninstall(services, shell::read_uninstall_settings(platform::appdata_from_environment()), forget_keys);
  return 0;
}

// The result of the launch is dropped, so the exit code is 0 even when the detached process could
// not be started.
int launch_uninstaller() {
  shell::LauncherServices services;
  services.install_dir = shell::running_program_folder();
  services.start = [](const std::vector<std::string>& argv, const std::string& folder) {
    return platform::start_detached(argv, {folder});
  };
  (void)shell::launch_uninstaller(services);
  return 0;
}

int uninstaller_failed(const Failure& failure) { return uninstaller_failed_to_start(std::cerr, failure); }

// Reachable for the whole life of the process, like the normal client's state.
webshell::Shell* UNINSTALL_SHELL = nullptr;

// The uninstaller's commands over the real system.
shell::UninstallerServices uninstaller_services(const std::string& identifier, const std::filesystem::path& own_folder) {
  shell::UninstallerServices s;
  s.install_dir = [] { return install_dir(); };
  s.accounts = [] { return shell::read_uninstall_settings(platform::appdata_from_environment()); };
  s.language = [] { return current_lang(); };
  s.machine = [](const std::filesystem::path& folder) {
    auto environment = [](std::string_view name) -> std::optional<std::string> {
      const char* value = std::getenv(std::string(name).c_str());
      if (!value) return std::nullopt;
      return std::string(value);
    };
    return shell::is_under_program_files(folder, environment, platform::system_known_folders());
  };
  s.records = [](const std::filesystem::path& folder) {
    // The keys are copied into a set once per folder, so each later question is a hash lookup and
    // not a walk through the list. The shared pointer lets copies of the returned function use the
    // same set.
    auto keys = recorded_items_of(folder);
    auto set = std::make_shared<std::unordered_set<std::string>>(keys.begin(), keys.end());
    return shell::RecordedItem([set](const std::string& key) { return set->contains(key); });
  };
  s.sign_out = [](const std::vector<Account>& accounts) {
    shell::sign_out_app_tokens(
        accounts, [](const std::string& id) { return key_store().api_key_for(id); }, shell::logout_from_service);
  };
  // Static, so the starter is made on the first call only; released from its owner, so no
  // destructor takes it from a worker still using it.
  static auto* const starter = platform::make_child_starter().release();  // outlives the uninstall's workers
  s.task.starter = starter;
  s.task.registry = &platform::system_registry();
  s.task.end_running_client = [identifier](std::chrono::milliseconds left) {
    return webshell::end_running_instance(identifier, webshell::default_runtime_dir(), left);
  };
  s.task.remove_shell_verbs = shell::remove_system_shell_verbs;
  // The layer is opened only once the running client has ended, so the two never share its files.
  s.task.unregister_sync_root = [](const std::string& id) {
    static auto unregister = sync_root_unregisterer();
    unregister(id);
  };
  // The autostart object is made for this one call, and a failure to disable it is ignored so that
  // the remaining uninstall steps can go on.
  s.task.remove_autostart = [] {
    (void)webshell::make_autostart(platform::system_registry(), webshell::default_autostart_places())->disable();
  };
  s.task.forget_api_key = [](const std::string& id) { (void)key_store().forget_api_key(id); };
  s.task.appdata = platform::appdata_from_environment();
  s.task.localappdata = platform::system_known_folders().local_app_data();
  // The null check covers calls made before uninstall_window has assigned the shell; such an event
  // is dropped.
  s.emit = [](const std::string& event, nlohmann::json payload) {
    if (UNINSTALL_SHELL) UNINSTALL_SHELL->emit(event, std::move(payload));
  };
  // The cleanup command is started before the loop is told to quit, while this process still runs.
  // It gets "/" as its working folder, so it doesn't stand in the folder it is to remove.
  s.close = [own_folder] {
    (void)platform::start_detached(shell::cleanup_command(own_folder), {"/"});
    if (UNINSTALL_SHELL) UNINSTALL_SHELL->quit();
  };
  return s;
}

int uninstall_window(const std::string& install_folder) {
  // Set before the services are used, because their install_dir callback reads this value back
  // instead of holding a copy.
  set_install_dir(install_folder);
  set_current_language(resolve_language(shell::read_uninstall_language(platform::appdata_from_environment())));
  // The launcher's folder holds this copy: closing the window removes both.
  auto own_folder = shell::uninstaller_folder(shell::running_program_folder());
  if (auto made = shell::make_private_folder(own_folder); !made) return uninstaller_failed(made.error());
  auto data_dir = own_folder / "webview";

  auto config = config::create_context_on_big_stack(webshell::pages::ui_pages());
  // From here on each failure returns through uninstaller_failed, which reports on stderr and
  // supplies the exit code.
  if (!config) return uninstaller_failed(config.error());
  // Lives as long as the process: its runs answer the page from threads of their own.
  static auto& commands = *new shell::UninstallCommands(uninstaller_services(config->shell.identifier, own_folder));
  webshell::ShellHooks hooks;
  hooks.commands = commands.router();
  // The shell pointer is dereferenced when setup is called, not here, where it is still null. This
  // relies on setup running after the assignment below; data_dir is captured by value.
  hooks.setup = [data_dir] { return shell::open_uninstall_window(*UNINSTALL_SHELL, data_dir); };
  auto started = webshell::Shell::create(config->shell, std::move(hooks));
  if (!started) return uninstaller_failed(started.error());  // no single instance: always a shell
  UNINSTALL_SHELL = started->shell.release();
  auto ran = UNINSTALL_SHELL->run();
  // Joined before the result is looked at, so the uninstall's threads are finished whether the
  // loop ended well or with an error.
  commands.join();
  if (!ran) return uninstaller_failed(ran.error());
  return 0;
}

}  // namespace

int entry_main(const Arguments& args) {
  // The mode stays in this frame while the chosen branch runs, because silent and window point
  // into it. Each uninstall branch returns, so none of them builds the client or takes part in its
  // single-instance handover.
  EntryMode mode = entry_mode(args);
  if (auto* silent = std::get_if<SilentUninstall>(&mode)) return silent_uninstall(silent->forget_keys);
  if (std::holds_alternative<UninstallLauncher>(mode)) return launch_uninstaller();
  if (auto* window = std::get_if<UninstallWindow>(&mode)) return uninstall_window(window->install_dir);
  return run(args);
}

}  // namespace vt::core
