// Page commands that end an account's use of the client: `sign_out` (the active account)
// and `account_remove` (any listed account). App tokens are revoked on the service, keys are
// forgotten, sync roots unregistered; sync folders are never deleted.
#pragma once

#include <string>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/service/async_api/async_api.h"

namespace vt::service {

// Revokes an app token stored for the account (through `server`) and forgets whatever key
// the account has. Never fails: a failed revocation still forgets the key.
void revoke_app_key(core::App& app, const std::string& server, const std::string& account_id);

// Stops the engine and unregisters its sync root, revokes and forgets the active account's
// key, and when another account has a key, makes it active and drops the signed-out entry.
Status sign_out_account(core::App& app);

// `sign_out`: null or the failure text.
Result<Json> sign_out(core::App& app);

// `account_remove`: the active account is signed out; another listed account has its token
// revoked, its key forgotten, its sync root unregistered and its entries dropped, while the
// running engine and the session stay; an unknown id changes nothing.
Result<Json> account_remove(core::App& app, const std::string& id);

}  // namespace vt::service
