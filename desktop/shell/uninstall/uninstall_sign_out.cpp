/*
 * Walks the accounts and logs out those whose stored key is an app token.
 */
#include "desktop/shell/uninstall/uninstall_sign_out.h"

#include "desktop/service/async_api/async_api.h"

namespace vt::shell {

void sign_out_app_tokens(const std::vector<core::Account>& accounts, const KeyLookup& key_for, const Logout& logout) {
  for (const auto& account : accounts) {
    auto key = key_for(account.id);
    // The order matters: a failed lookup and an absent key must be ruled out before the key is
    // dereferenced.
    if (!key || !key->has_value() || !service::is_app_token(**key)) continue;
    logout(account.server, **key);
  }
}

void logout_from_service(const std::string& server, const std::string& key) {
  (void)service::api_logout(service::build_http_client(server, key));
}

}  // namespace vt::shell
