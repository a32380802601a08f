/*
 * Ends an account's use of the client. For the active account the engine is stopped first, then
 * the key is revoked and forgotten, and only then is another account with a key looked for and
 * switched to. Removing an account that is not active leaves the engine alone. Both paths share
 * the revocation and the dropping of entries.
 */
#include "desktop/service/accounts_commands/sign_out.h"

#include <algorithm>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/accounts_commands/accounts_commands.h"
#include "desktop/sync/accounts_switch/accounts_switch.h"
#include "desktop/sync/engine/engine.h"

namespace vt::service {
namespace {

// A key store that cannot be read counts as no key here, so such an account is passed over as the
// next one.
bool has_key(core::App& app, const std::string& account_id) {
  auto key = app.keys.api_key_for(account_id);
  return key && key->has_value();
}

void drop_entries(core::Settings& settings, const std::string& account_id) {
  std::erase_if(settings.accounts, [&](const core::Account& a) { return a.id == account_id; });
}

}  // namespace

void revoke_app_key(core::App& app, const std::string& server, const std::string& account_id) {
  auto key = app.keys.api_key_for(account_id);
  // The logout request is sent with the token itself, so this has to come before the key is
  // forgotten.
  if (key && key->has_value() && is_app_token(**key)) (void)api_logout(build_http_client(server, **key));
  (void)app.keys.forget_api_key(account_id);
}

Status sign_out_account(core::App& app) {
  auto stopped = app.runtime.run_blocking([&app] { sync::sync_stop(app, sync::Unregister::Yes); });
  if (!stopped) return stopped.error();

  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  const std::string signed_out = settings->active;
  revoke_app_key(app, settings->server, signed_out);
  clear_adding_account();

  auto next = std::find_if(settings->accounts.begin(), settings->accounts.end(), [&](const core::Account& a) {
    return a.id != signed_out && has_key(app, a.id);
  });
  // With no other account to move to, the settings stay as they are: the account remains listed
  // and active, only without its key.
  if (next == settings->accounts.end()) return ok();
  const std::string chosen = next->id;

  std::string before;
  bool selected = false;
  auto saved = core::update_settings(app.folders, [&](core::Settings& fresh) -> Status {
    before = fresh.active;
    selected = sync::find_account(fresh, chosen);
    if (!selected) return fail(core::tr("Аккаунт не найден"), FailureKind::NotFound);
    drop_entries(fresh, signed_out);
    return ok();
  });
  if (!saved) {
    // The account was selected but the file was not saved, so the active account goes back to the
    // one the settings held before the update.
    if (selected) core::set_active_account(before);
    return saved.error();
  }
  return app.runtime.run_blocking([&app, chosen] { return sync::switch_active_account(app, chosen); });
}

Result<Json> sign_out(core::App& app) {
  if (auto done = sign_out_account(app); !done) return done.error();
  return Json(nullptr);
}

Result<Json> account_remove(core::App& app, const std::string& id) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  if (id == settings->active) return sign_out(app);

  auto entry = std::find_if(settings->accounts.begin(), settings->accounts.end(),
                            [&](const core::Account& a) { return a.id == id; });
  if (entry == settings->accounts.end()) return Json(nullptr);
  // The token goes to the server of the removed entry, which may differ from the active account's.
  revoke_app_key(app, entry->server, id);

  auto unregistered = app.runtime.run_blocking([&app, id] {
    if (app.unregister_sync_root) app.unregister_sync_root(id);
  });
  if (!unregistered) return unregistered.error();

  auto saved = core::update_settings(app.folders, [&](core::Settings& fresh) {
    drop_entries(fresh, id);
    return ok();
  });
  if (!saved) return saved.error();
  return Json(nullptr);
}

}  // namespace vt::service
