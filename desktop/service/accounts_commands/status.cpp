#include "desktop/service/accounts_commands/status.h"

#include <algorithm>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/accounts_commands/accounts_commands.h"
#include "desktop/service/sign_in/sign_in.h"
#include "desktop/sync/engine/engine.h"
#include "desktop/sync/session/session.h"

namespace vt::service {
namespace {

struct Reply {
  bool signed_in = false;
  std::string server;
  std::optional<KeyInfo> key;
  std::string sync_folder;
  std::optional<std::string> error;
  std::optional<std::string> notice;
  bool via_app = false;

  Json json() const {
    auto text = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
    return Json{{"signed_in", signed_in},
                {"server", server},
                {"key_name", key ? Json(key->name) : Json(nullptr)},
                {"is_admin", key ? key->is_admin : false},
                {"sync_folder", sync_folder},
                {"error", text(error)},
                {"notice", text(notice)},
                {"via_app", via_app}};
  }
};

// Gives the checked account the name of its key; writes only when the name changes.
void take_key_name(core::App& app, const std::string& account_id, const std::string& name) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return;
  auto entry = std::find_if(settings->accounts.begin(), settings->accounts.end(),
                            [&](const core::Account& a) { return a.id == account_id; });
  if (entry == settings->accounts.end() || entry->name == name) return;
  (void)core::update_settings(app.folders, [&](core::Settings& fresh) {
    for (auto& account : fresh.accounts) {
      if (account.id != account_id) continue;
      account.name = name;
      break;
    }
    return ok();
  });
}

bool still_stored(core::App& app, const std::string& account_id, const std::string& key) {
  if (core::active_account() != account_id) return false;
  auto now = app.keys.api_key_for(account_id);
  return now && now->has_value() && **now == key;
}

}  // namespace

Result<Json> status(core::App& app) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return settings.error();
  const std::string account_id = core::active_account();
  auto stored = app.keys.api_key_for(account_id);
  if (!stored) return stored.error();

  Reply reply;
  reply.server = settings->server;
  reply.sync_folder = settings->sync_folder;
  if (!stored->has_value()) return reply.json();
  const std::string key = **stored;
  reply.via_app = is_app_token(key);

  auto info = fetch_key_info(build_http_client(settings->server, key));
  if (info) {
    clear_adding_account();
    sync::sync_start(app);
    if (!reply.via_app && !is_service_token(key) && !KEY_UPGRADE_RUNNING.exchange(true))
      spawn_key_login(app, settings->server, key);
    take_key_name(app, account_id, info->name);
    reply.signed_in = true;
    reply.key = std::move(*info);
    return reply.json();
  }

  if (is_bad_key(info.error()) && reply.via_app) {
    // The token was revoked on the site. Only the account whose token was refused is signed
    // out, and only while it is still active with that token: a switch or a new sign-in
    // during the request must not cost another account its key or its engine.
    if (still_stored(app, account_id, key)) {
      (void)app.runtime.run_blocking([&app] { sync::sync_stop(app, sync::Unregister::No); });
      if (still_stored(app, account_id, key)) (void)app.keys.forget_api_key(account_id);
    }
    // Later requests must read "нет входа", not send the revoked token again.
    sync::clear_session_if_key(key);
    reply.notice = core::tr("Вход в приложение завершён на сайте. Войдите снова.");
    return reply.json();
  }

  reply.error = info.error().message;
  return reply.json();
}

}  // namespace vt::service
