// Page command `status`: whether the active account is signed in, checked with the service on
// every call, and the local state brought into line with the answer (engine started, a
// finished addition ended, a plain key upgraded in the background, a revoked app token
// forgotten).
#pragma once

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/service/async_api/async_api.h"

namespace vt::service {

// {signed_in, server, key_name, is_admin, sync_folder, error, notice, via_app}. Fails only
// when the settings or the key store cannot be read.
Result<Json> status(core::App& app);

}  // namespace vt::service
