// The sign-out before the data goes: every account whose stored key is an app token, which the
// service lists among the user's sessions, is signed out there, so that nothing this computer
// held stays valid. A plain API key is the user's own and is not revoked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/core/settings/settings_record.h"

namespace vt::shell {

using KeyLookup = std::function<Result<std::optional<std::string>>(const std::string& account_id)>;
using Logout = std::function<void(const std::string& server, const std::string& key)>;

// One account after another in list order; every failure, of the key store or of the service,
// is ignored.
void sign_out_app_tokens(const std::vector<core::Account>& accounts, const KeyLookup& key_for, const Logout& logout);

// The program's logout: `api_logout` through the service client.
void logout_from_service(const std::string& server, const std::string& key);

}  // namespace vt::shell
