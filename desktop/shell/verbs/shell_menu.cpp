/*
 * Reads the sync folder from the settings, then writes the registry verbs and the file managers'
 * menus under one lock, turning a failure into a log line instead of returning it.
 */
#include "desktop/shell/verbs/shell_menu.h"

#include <unistd.h>

#include <mutex>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/verbs/shell_verbs.h"

namespace vt::shell {
namespace {

std::mutex REGISTRATION_LOCK;

std::string running_executable() {
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives an empty path.
  char buffer[4096];
  auto length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

void shell_menu_register(core::App& app) {
  shell_menu_register(app, platform::system_registry(), default_menu_places(), running_executable());
}

void shell_menu_register(core::App& app, platform::Registry& registry, const MenuPlaces& places, const std::string& exe) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return;
  std::lock_guard lock(REGISTRATION_LOCK);
  // An empty path counts as a failure in its own right, so no entry is written that starts
  // nothing. The menus are written only after the registry verbs have succeeded.
  Status written = exe.empty() ? Status(fail("/proc/self/exe")) : write_registry_verbs(registry, settings->sync_folder, exe);
  if (written) written = write_file_manager_menus(places, exe);
  if (!written) {
    core::log_line(core::LogLevel::Warn,
                   core::tr("Не удалось добавить пункт в меню Проводника: {error}", {{"error", written.error().message}}));
  }
}

}  // namespace vt::shell
