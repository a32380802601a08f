// Selecting the active account: in a settings record (find_account) and for the whole
// program (switch_active_account: engine, settings file, process-wide copies, verbs, pages).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/core/settings/settings_record.h"

namespace vt::sync {

// Writes the record's view back into the entry of the account that was active, then, when
// an entry has exactly `id`, makes it the active account of the record (its server, sync
// folder and hidden domains become the view) and publishes the id. Gives false, with the
// record left as the write-back left it, when no entry has the id. Loads and saves nothing.
bool find_account(core::Settings& settings, std::string_view id);

// Stops the engine (keeping its sync root), makes `id` the active account in the settings
// file, applies its per-account values (hidden domains, metadata removal, direct uploads),
// starts its engine when it has a key (SESSION is the new account's, or empty without a key),
// registers the verbs again and tells the main window "account-changed". An unknown id gives "Аккаунт не
// найден"; a settings failure gives its text. After a failure the engine stays stopped and
// the published active account is still the one the file names. Blocking: asynchronous
// callers run it on the blocking pool.
Status switch_active_account(core::App& app, const std::string& id);

// The body of the short thread that the tray's account entries start: the switch, with its
// failure written to the activity log as an error and shown nowhere else.
void switch_account_thread(core::App& app, const std::string& id);

}  // namespace vt::sync
