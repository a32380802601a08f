// The per-account values the whole process reads without loading the settings file (whether
// uploads go to the direct upload host, …). They are copied from the settings at start and
// again whenever another account becomes active.
#pragma once

#include "desktop/core/app/app.h"
#include "desktop/core/settings/settings_record.h"

namespace vt::core {

// Copies the values of a freshly loaded or switched record into the process-wide state.
void apply_account_settings(const Settings& settings);

// Makes `app` apply them through apply_account_settings (what an account switch calls).
void connect_account_settings(App& app);

}  // namespace vt::core
