/*
 * Switches and reads autostart through a service pointer that may be null: switching then fails as
 * not connected, and reading gives false.
 */
#include "desktop/commands/settings/autostart_command.h"

#include "desktop/commands/page_services/page_services.h"

namespace vt::commands {

Result<bool> set_autostart(webshell::Autostart* autostart, bool enabled) {
  // Puts the page's wording around the cause but keeps its kind, so callers can still tell
  // failures apart.
  auto refused = [](const Failure& failure) {
    return fail(tr("Не удалось изменить автозапуск: {error}", {{"error", failure.message}}), failure.kind);
  };
  if (!autostart) return refused(not_connected(tr("автозапуск")));
  if (Status changed = enabled ? autostart->enable() : autostart->disable(); !changed) return refused(changed.error());
  auto state = autostart->is_enabled();
  // The switch itself succeeded, so a failed read-back does not fail the command.
  if (!state) return enabled;
  return *state;
}

bool autostart_enabled(webshell::Autostart* autostart) {
  if (!autostart) return false;
  auto state = autostart->is_enabled();
  return state && *state;
}

}  // namespace vt::commands
