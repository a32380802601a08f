// Sign-in of the active account with an API key, the completion that every sign-in shares
// (store the credential, record the server, restart the engine), and the background
// exchange of a plain API key for an app token.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/service/async_api/async_api.h"

namespace vt::service {

// Page command `sign_in`: checks the key with the service, exchanges it for an app token
// where the service issues one (the trimmed key itself otherwise) and completes the
// sign-in. Gives the key's name as a JSON string. Run it as a task of the runtime.
Result<Json> sign_in(core::App& app, std::string_view server, std::string_view key);

// Stores the credential for the active account, saves `base` as its server and restarts
// the engine on the blocking pool. What was done before a failure stays done.
Status finish_sign_in(core::App& app, const std::string& base, const std::string& credential);

// Writes the credential of the account that is active now.
Status store_api_key(core::App& app, std::string_view credential);
// Writes the credential of `account`, whichever account is active.
Status store_api_key(core::App& app, const std::string& account, std::string_view credential);

// Set while one background key exchange runs; whoever sets it (with an atomic exchange that
// found it clear) starts the exchange, which clears it when it ends.
extern std::atomic<bool> KEY_UPGRADE_RUNNING;

// Starts key_login_task detached on the runtime with its own copies of both texts.
void spawn_key_login(core::App& app, std::string server, std::string key);

// Exchanges `key` for an app token and stores the token, but only while the account that is
// active when the answer arrives still has exactly `key` stored; clears KEY_UPGRADE_RUNNING.
void key_login_task(core::App& app, const std::string& server, const std::string& key);

}  // namespace vt::service
