#include "desktop/sync/accounts_switch/accounts_switch.h"

#include <algorithm>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/session/session.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/upload/exclusions/exclusions.h"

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

  // The previous account's key must not outlive the switch: the new account's start puts its
  // own in place, and an account without a key leaves none.
  clear_session();
  upload::apply_hidden_domains(saved->hidden_domains);
  STRIP_META_ON.store(saved->strip_meta);
  service::upload_routing().set_direct_upload_on(saved->direct_upload);
  sync_start(app);
  if (app.shell_menu_register) app.shell_menu_register();
  app.emit("main", "account-changed");
  return ok();
}

void switch_account_thread(core::App& app, const std::string& id) {
  if (auto switched = switch_active_account(app, id); !switched)
    core::log_line(core::LogLevel::Error, switched.error().message, *app.clock);
}

}  // namespace vt::sync
