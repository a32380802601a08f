// Registers the file manager's verbs for the current account's sync folder, in the interface
// language in force: the registry layer's keys and the file managers' own menus. Called at
// start-up and after a language change, a folder move and an account switch.
#pragma once

#include <string>

#include "desktop/core/app/app.h"
#include "desktop/shell/verbs/file_manager_menus.h"
#include "platform/registry.h"

namespace vt::shell {

// Settings that cannot be read skip the registration without a word; a failure is one "warn"
// line of the activity log. Overlapping calls take turns.
void shell_menu_register(core::App& app);
void shell_menu_register(core::App& app, platform::Registry& registry, const MenuPlaces& places, const std::string& exe);

}  // namespace vt::shell
