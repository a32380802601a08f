// Page command `quota`: the active account's quota and usage as the service reports them,
// passed to the page unchanged.
#pragma once

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/service/async_api/async_api.h"

namespace vt::service {

// Fails with "Не выполнен вход" when the active account has no key (nothing is sent), with
// the settings or key-store text, or with the text of the request's failure.
Result<Json> quota(core::App& app);

}  // namespace vt::service
