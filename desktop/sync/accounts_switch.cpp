#include "desktop/sync/accounts_switch.h"

#include <algorithm>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine.h"

namespace vt::sync {

bool find_account(core::Settings& settings, std::string_view id) {
  core::store_active_account(settings);
  auto found = std::find_if(settings.accounts.begin(), settings.accounts.end(),
                            [&](const core::Account& account) { return account.id == id; });
  if (found == settings.accounts.end()) return false;
  settings.active = found->id;
  settings.server = found->server;
  settings.sync_folder = found->sync_folder;
  settings.hidden_domains = found->hidden_domains;
  core::set_active_account(settings.active);
  return true;
}

Status switch_active_account(core::App& app, const std::string& id) {
  sync_stop(app, Unregister::No);

  std::string previous;
  bool selected = false;
  auto saved = core::update_settings(app.folders, [&](core::Settings& settings) -> Status {
    previous = settings.active;
    selected = find_account(settings, id);
    if (!selected) return fail(core::tr("Аккаунт не найден"), FailureKind::NotFound);
    return ok();
  });
  if (!saved) {
    // The file still names the previous account; so must the process, or a sign-in that
    // follows would store its key under an account the file does not have active.
    if (selected) core::set_active_account(previous);
    return saved.error();
  }

  if (app.apply_account_settings) app.apply_account_settings(*saved);
  sync_start(app);
  if (app.shell_menu_register) app.shell_menu_register();
  app.emit("main", "account-changed");
  return ok();
}

}  // namespace vt::sync
