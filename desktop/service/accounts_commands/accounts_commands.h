// The page commands over the account list: listing the accounts, adding one (with the way
// back while it is not signed in yet) and switching the active account. ADDING_ACCOUNT
// remembers, while an account is being added, which account to go back to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/core/settings/settings_record.h"
#include "desktop/service/async_api/async_api.h"

namespace vt::service {

// ADDING_ACCOUNT: never stored on disk.
std::optional<std::string> adding_account();
void clear_adding_account();

// `accounts_list`: [{id, name, server, folder, active, signed_in}] in list order.
Result<Json> accounts_list(core::App& app);

// `account_adding`: the id to go back to, or null.
Json account_adding();

// `account_add`: appends a new account without a key (a fresh 8-hex id, the built-in
// server, the first free default sync folder), remembers the active one and switches to it.
Result<Json> account_add(core::App& app, const Clock& clock = system_clock());

// `account_cancel_add`: gives up an addition: a new account that is still active and has no
// key leaves the list, and the account active before becomes active again.
Result<Json> account_cancel_add(core::App& app);

// `account_switch`: ends any addition and switches to `id`.
Result<Json> account_switch(core::App& app, const std::string& id);

// The id of an account added at `now`: the low 32 bits of the nanoseconds since 1970 as 8
// lower-case hex digits ("00000000" before 1970), moved on past any id in `taken`.
std::string new_account_id(WallTime now, const std::vector<core::Account>& taken);

// The first default sync folder from 2 to 99 that no account uses (letter case ignored) and
// that does not exist; the 100th when all are taken.
std::string first_free_sync_folder(const core::Settings& settings, const platform::KnownFolders& folders);

}  // namespace vt::service
