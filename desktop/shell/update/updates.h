// The update check and install as the rest of the program calls them. Until the updater
// service lands they find no newer version: a check records its time and clears the error,
// and an install has nothing to install.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/app/app.h"

namespace vt::shell {

// Records the time of the check ("%d.%m %H:%M", local time) and the update found (none).
Status update_check(core::App& app);

// Installs the available update; with none it changes nothing and succeeds.
Status update_install(core::App& app);

// "%d.%m %H:%M" of a wall-clock instant in local time.
std::string check_time_text(WallTime at);

}  // namespace vt::shell
