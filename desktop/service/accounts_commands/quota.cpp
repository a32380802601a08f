/*
 * Reads the settings and then the active account's key, returning at the first step that fails, so
 * a request goes out only when both a server and a key are at hand.
 */
#include "desktop/service/accounts_commands/quota.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"

namespace vt::service {

Result<Json> quota(core::App& app) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  auto key = app.keys.api_key_for(core::active_account());
  if (!key) return key.error();
  if (!key->has_value()) return fail(core::tr("Не выполнен вход"), FailureKind::NotFound);
  return fetch_json(build_http_client(settings->server, **key), "/quota");
}

}  // namespace vt::service
