// Changing the interface language, and the sample notification of the settings page.
#pragma once

#include <string>

#include "base/result.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// Stores the choice as given, makes the language it resolves to the one in force and writes
// the file-manager verbs again with labels in it.
Status set_language(core::App& app, const std::string& language);

// Shows a sample notification now, whatever the notifications setting says.
Status test_notification(core::App& app);

}  // namespace vt::commands
