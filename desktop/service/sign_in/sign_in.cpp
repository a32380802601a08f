#include "desktop/service/sign_in/sign_in.h"

#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/engine/engine.h"

namespace vt::service {

std::atomic<bool> KEY_UPGRADE_RUNNING{false};

Status store_api_key(core::App& app, std::string_view credential) {
  return store_api_key(app, core::active_account(), credential);
}

Status store_api_key(core::App& app, const std::string& account, std::string_view credential) {
  return app.keys.store_api_key(account, credential);
}

Status finish_sign_in(core::App& app, const std::string& base, const std::string& credential) {
  if (auto stored = store_api_key(app, credential); !stored) return stored.error();
  auto saved = core::update_settings(app.folders, [&](core::Settings& settings) {
    settings.server = base;
    return ok();
  });
  if (!saved) return saved.error();
  return app.runtime.run_blocking([&app] {
    sync::sync_stop(app, sync::Unregister::No);
    sync::sync_start(app);
  });
}

Result<Json> sign_in(core::App& app, std::string_view server, std::string_view key) {
  const std::string base = api_base_url(server);
  const std::string credential(trim_space(key));
  const AsyncApi api = build_http_client(base, credential);

  auto info = fetch_key_info(api);
  if (!info) return info.error();

  // A failed exchange never fails the sign-in: the plain key works and is upgraded later.
  std::string stored = credential;
  if (auto token = key_login(api); token && token->has_value()) stored = **token;

  if (auto finished = finish_sign_in(app, base, stored); !finished) return finished.error();
  return Json(info->name);
}

void spawn_key_login(core::App& app, std::string server, std::string key) {
  app.runtime.spawn([&app, server = std::move(server), key = std::move(key)] { key_login_task(app, server, key); });
}

void key_login_task(core::App& app, const std::string& server, const std::string& key) {
  struct ClearFlag {
    ~ClearFlag() { KEY_UPGRADE_RUNNING.store(false); }
  } clear_flag;

  auto token = key_login(build_http_client(server, key));
  if (!token || !token->has_value()) return;
  // A sign-out, a new sign-in or a switch meanwhile changed what is stored: keep that. The
  // active account is read once, so a switch after this line cannot send the token to an
  // account whose key was never compared.
  const std::string account = core::active_account();
  auto current = app.keys.api_key_for(account);
  if (!current || !current->has_value() || **current != key) return;
  (void)store_api_key(app, account, **token);
}

}  // namespace vt::service
