// Sign-in through the browser: the service hands out a device code and a short user code,
// the user confirms the user code on the service's https page, and the page polls until the
// service answers with an app token, which completes the sign-in like a key sign-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/service/async_api/async_api.h"

namespace vt::service {

// The one pending sign-in (DEVICE_LOGIN); never written to disk.
struct PendingDeviceLogin {
  std::string base;
  std::string device_code;
};

// Page command `device_login_start`: asks the service for a code pair, keeps the device code
// (replacing any pending sign-in), opens the confirmation address when it is https, and gives
// {user_code, url, interval, expires_in}.
Result<Json> device_login_start(core::App& app, std::string_view server);

// Page command `device_login_poll`: asks once whether the pending sign-in was confirmed and
// gives its status: "pending", "approved" (the sign-in is complete), "cancelled" (nothing
// pending), "expired", or whatever else the service said, verbatim.
Result<Json> device_login_poll(core::App& app);

// Page command `device_login_cancel`: forgets the pending sign-in; gives null.
Json device_login_cancel();

// A copy of the pending sign-in, if any.
std::optional<PendingDeviceLogin> pending_device_login();

// The seconds between polls that the page is given: the service's offer clamped to 2..10.
std::uint64_t poll_interval(std::uint64_t offered);

}  // namespace vt::service
